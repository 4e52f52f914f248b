// A failed allocation ends the process with a report naming the size.
#include <gtest/gtest.h>

#include <cstddef>
#include <new>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZER_OWNS_ALLOCATOR = true;
#else
constexpr bool SANITIZER_OWNS_ALLOCATOR = false;
#endif

// Every form, the nothrow ones too: none of them hands back a null block.
TEST(AllocationFailure, ReportsTheRequestedSizeAndStops) {
  if (SANITIZER_OWNS_ALLOCATOR) GTEST_SKIP() << "the sanitizer replaces operator new";
  constexpr std::size_t SIZE = std::size_t{1} << 62;
  const auto report = "^memory allocation of 4611686018427387904 bytes failed\n$";
  EXPECT_DEATH(::operator delete(::operator new(SIZE)), report);
  EXPECT_DEATH(::operator delete[](::operator new[](SIZE)), report);
  EXPECT_DEATH(::operator delete(::operator new(SIZE, std::nothrow)), report);
  EXPECT_DEATH(::operator delete[](::operator new[](SIZE, std::nothrow)), report);
}

TEST(AllocationFailure, OrdinaryAllocationsStillWork) {
  auto* values = new int[1000]();
  values[999] = 7;
  EXPECT_EQ(values[999], 7);
  delete[] values;
}

}  // namespace
