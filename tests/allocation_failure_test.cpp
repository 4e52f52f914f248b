// A failed allocation ends the process with a report naming the size.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

// The sized forms, which <new> declares only where the compiler's sized
// deallocation is on (clang's for Windows has it off); the program defines them.
void operator delete(void* block, std::size_t size, std::align_val_t alignment) noexcept;
void operator delete[](void* block, std::size_t size, std::align_val_t alignment) noexcept;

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
  // The aligned forms, which the file digest's read buffers use.
  constexpr std::align_val_t PAGE{4096};
  EXPECT_DEATH(::operator delete(::operator new(SIZE, PAGE), PAGE), report);
  EXPECT_DEATH(::operator delete[](::operator new[](SIZE, PAGE, std::nothrow), PAGE), report);
  // A size the aligned block's room would wrap round (volatile: the compiler
  // warns of a constant this large).
  volatile std::size_t wrapping = SIZE_MAX - 8;
  EXPECT_DEATH(
      {
        void* block = ::operator new(wrapping, std::align_val_t{64});
        ::operator delete(block, std::align_val_t{64});
      },
      "^memory allocation of 18446744073709551607 bytes failed\n$");
}

TEST(AllocationFailure, OrdinaryAllocationsStillWork) {
  auto* values = new int[1000]();
  values[999] = 7;
  EXPECT_EQ(values[999], 7);
  delete[] values;
}

// Aligned blocks start on their boundary and keep their bytes, by every
// form of the aligned new, and go back through every form of the aligned
// delete (the sanitizers check that pairing; a delete of no block is none).
TEST(AllocationFailure, AlignedAllocationsStartOnTheirBoundary) {
  using New = void* (*)(std::size_t, std::align_val_t);
  const struct {
    const char* name;
    New allocate;
    void (*release)(void*, std::size_t, std::align_val_t);
  } forms[] = {
      {"new, delete", [](std::size_t n, std::align_val_t a) { return ::operator new(n, a); },
       [](void* p, std::size_t, std::align_val_t a) { ::operator delete(p, a); }},
      {"new[], sized delete[]", [](std::size_t n, std::align_val_t a) { return ::operator new[](n, a); },
       [](void* p, std::size_t n, std::align_val_t a) { ::operator delete[](p, n, a); }},
      {"nothrow new, sized delete",
       [](std::size_t n, std::align_val_t a) { return ::operator new(n, a, std::nothrow); },
       [](void* p, std::size_t n, std::align_val_t a) { ::operator delete(p, n, a); }},
      {"nothrow new[], delete[]",
       [](std::size_t n, std::align_val_t a) { return ::operator new[](n, a, std::nothrow); },
       [](void* p, std::size_t, std::align_val_t a) { ::operator delete[](p, a); }},
  };
  for (const auto& form : forms) {
    for (const std::size_t alignment : {std::size_t{16}, std::size_t{64}, std::size_t{4096}, std::size_t{65536}}) {
      for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1} << 20}) {
        SCOPED_TRACE(std::string(form.name) + ", " + std::to_string(alignment) + ", " + std::to_string(size));
        auto* block = static_cast<unsigned char*>(form.allocate(size, std::align_val_t{alignment}));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignment, 0u);
        if (size > 0) {
          std::memset(block, 0xA5, size);
          EXPECT_EQ(block[size - 1], 0xA5);
        }
        form.release(block, size, std::align_val_t{alignment});
      }
    }
    form.release(nullptr, 0, std::align_val_t{4096});
  }
}

}  // namespace
