// The registry of cells in flight to the window thread: a cell is handed
// out once, under a number no other cell ever gets, and any other number
// finds nothing.
#include "pending_calls.hpp"

#include <cstdint>
#include <limits>
#include <memory>
#include <set>

#include <gtest/gtest.h>

namespace dropsum {
namespace {

std::unique_ptr<CallCell> counting_cell(int& runs) {
  auto cell = std::make_unique<CallCell>();
  cell->callable = [&runs]() -> std::expected<void, OwnedError> {
    ++runs;
    return {};
  };
  return cell;
}

TEST(PendingCalls, RegisteredCellIsTakenOnce) {
  PendingCalls calls;
  int runs = 0;
  const std::uint64_t number = calls.add(counting_cell(runs));

  std::unique_ptr<CallCell> taken = calls.take(number);
  ASSERT_NE(taken, nullptr);
  EXPECT_TRUE(taken->callable().has_value());
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(calls.take(number), nullptr);
}

// The window runs and frees a cell; the next cell may well get the same
// memory. The sender's late clean-up with the old number must not take it.
TEST(PendingCalls, ATakenNumberNeverTakesALaterCell) {
  PendingCalls calls;
  std::set<std::uint64_t> taken_numbers;
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    int earlier_runs = 0;
    const std::uint64_t earlier = calls.add(counting_cell(earlier_runs));
    calls.take(earlier).reset();  // run elsewhere and freed
    int later_runs = 0;
    const std::uint64_t later = calls.add(counting_cell(later_runs));

    EXPECT_TRUE(taken_numbers.insert(earlier).second) << "number given out twice";
    EXPECT_NE(later, earlier);
    for (const std::uint64_t old : taken_numbers) ASSERT_EQ(calls.take(old), nullptr) << old;
    std::unique_ptr<CallCell> cell = calls.take(later);
    ASSERT_NE(cell, nullptr);
    EXPECT_TRUE(cell->callable().has_value());
    EXPECT_EQ(later_runs, 1);
    EXPECT_EQ(earlier_runs, 0);
    taken_numbers.insert(later);
  }
}

TEST(PendingCalls, ForgedNumbersFindNothing) {
  PendingCalls calls;
  int runs = 0;
  auto cell = counting_cell(runs);
  const auto address = reinterpret_cast<std::uintptr_t>(cell.get());
  const std::uint64_t registered = calls.add(std::move(cell));
  const std::uint64_t forged[] = {
      0,
      std::numeric_limits<std::uint64_t>::max(),
      0xBFFF,          // the message tag, sent as a number
      registered + 1,  // the next number, not yet given out
      address,         // where the registered cell lives
  };
  for (const std::uint64_t number : forged) {
    SCOPED_TRACE(number);
    EXPECT_EQ(calls.take(number), nullptr);
  }
  EXPECT_EQ(runs, 0);
  EXPECT_NE(calls.take(registered), nullptr);  // the real cell is still there
}

}  // namespace
}  // namespace dropsum
