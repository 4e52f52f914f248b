// Failed allocations end the process with a report of the requested size,
// never with an exception.
#include <algorithm>
#include <charconv>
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
  char* end = std::ranges::copy(BEFORE, report).out;
  end = std::to_chars(end, std::end(report), size).ptr;
  end = std::ranges::copy(AFTER, end).out;
  dropsum::fatal_stop(std::string_view(report, static_cast<std::size_t>(end - report)));
}

void* allocate(std::size_t size) {
  if (size == 0) size = 1;
  if (void* block = std::malloc(size)) return block;
  allocation_failed(size);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
