// Failed allocations end the process with a report of the requested size,
// never with an exception.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <new>
#include <string_view>

#include "fatal.hpp"

namespace {

[[noreturn]] void allocation_failed(std::size_t size) {
  // Built on the stack: the heap has just failed.
  constexpr std::string_view BEFORE = "memory allocation of ";
  constexpr std::string_view AFTER = " bytes failed";
  char report[BEFORE.size() + 20 + AFTER.size()];  // 20: digits of the largest size
  // end marks the next free character throughout. A size of 4096 gives 21 + 4 + 13 = 38
  // characters, passed on with that length since no null is written.
  char* end = std::ranges::copy(BEFORE, report).out;
  end = std::to_chars(end, std::end(report), size).ptr;
  end = std::ranges::copy(AFTER, end).out;
  dropsum::fatal_stop(std::string_view(report, static_cast<std::size_t>(end - report)));
}

void* allocate(std::size_t size) {
  // malloc(0) may return null, which would look like a failure here; one byte gives a distinct
  // block instead.
  if (size == 0) size = 1;
  if (void* block = std::malloc(size)) return block;
  allocation_failed(size);
}

// An aligned block sits inside a malloc'd one, with the address of that one
// just before it: mingw-w64's C runtime has no aligned_alloc.
void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
  // At least pointer alignment, so that the slot just before the aligned address can hold a
  // pointer.
  const std::size_t align = std::max(static_cast<std::size_t>(alignment), alignof(void*));
  // Enough to reach the next boundary and still fit the pointer before it. With 8-byte pointers
  // and alignment 64, room is 71: a block at 0x1010 gives 0x1057, masked down to 0x1040, with the
  // pointer at 0x1038.
  const std::size_t room = align - 1 + sizeof(void*);
  // Checked before adding: a wrapped sum would get a tiny block. The report names the caller's
  // size, without room.
  if (size > SIZE_MAX - room) allocation_failed(size);
  void* block = std::malloc(size + room);
  if (block == nullptr) allocation_failed(size);
  // The mask rounds down correctly only for a power of two, which an align_val_t must be.
  const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(block) + room) & ~std::uintptr_t{align - 1};
  void* aligned = reinterpret_cast<void*>(start);
  static_cast<void**>(aligned)[-1] = block;
  return aligned;
}

// Takes only null or an address from allocate_aligned; a plain malloc'd block has no stored
// address before it.
void free_aligned(void* aligned) {
  if (aligned != nullptr) std::free(static_cast<void**>(aligned)[-1]);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// The nothrow forms stop the program too, so their callers never see null.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void* operator new(std::size_t size, std::align_val_t alignment) { return allocate_aligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocate_aligned(size, alignment); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate_aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate_aligned(size, alignment);
}
// The aligned deletes must mirror the aligned news: the address handed out is not the one malloc
// returned, so std::free cannot take it directly.
void operator delete(void* block, std::align_val_t) noexcept { free_aligned(block); }
void operator delete[](void* block, std::align_val_t) noexcept { free_aligned(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { free_aligned(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { free_aligned(block); }
