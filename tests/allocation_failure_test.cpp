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

TEST(AllocationFailure, ReportsTheRequestedSizeAndStops) {
  if (SANITIZER_OWNS_ALLOCATOR) GTEST_SKIP() << "the sanitizer replaces operator new";
  EXPECT_DEATH(
      {
        void* block = ::operator new(std::size_t{1} << 62);
        ::operator delete(block);
      },
      "^memory allocation of 4611686018427387904 bytes failed\n$");
  EXPECT_DEATH(
      {
        void* block = ::operator new[](std::size_t{1} << 62, std::nothrow);
        ::operator delete[](block);
      },
      "memory allocation of 4611686018427387904 bytes failed");
}

TEST(AllocationFailure, OrdinaryAllocationsStillWork) {
  auto* values = new int[1000]();
  values[999] = 7;
  EXPECT_EQ(values[999], 7);
  delete[] values;
}

}  // namespace
