// The one owner template: each resource is given back exactly once, by
// whichever owner holds it last, and "none" never is.
#include "unique_resource.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace dropsum {
namespace {

std::vector<int>& closed() {
  static std::vector<int> list;
  return list;
}

struct CountedTraits {
  using Handle = int;
  static Handle none() { return -1; }
  static void close(Handle handle) { closed().push_back(handle); }
};

using Owned = UniqueResource<CountedTraits>;

TEST(UniqueResource, GivesEachResourceBackOnceAndNoneNever) {
  closed().clear();
  {
    Owned empty;
    EXPECT_FALSE(empty);
    Owned first(1);
    EXPECT_TRUE(first);
    Owned moved(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(moved.get(), 1);
    Owned second(2);
    second = std::move(moved);  // 2 goes back, 1 moves on
    EXPECT_EQ(closed(), std::vector<int>{2});
    second.reset(3);  // 1 goes back
    EXPECT_EQ(second.release(), 3);  // 3 is the caller's now
    second.reset(4);
    empty = Owned(5);
  }
  EXPECT_EQ(closed(), (std::vector<int>{2, 1, 4, 5}));  // last declared, first destroyed
}

}  // namespace
}  // namespace dropsum
