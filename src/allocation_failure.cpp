// Failed allocations end the process with a report of the requested size,
// never with an exception.
#include <cstdlib>
#include <new>
#include <string_view>

#include "fatal.hpp"

namespace {

[[noreturn]] void allocation_failed(std::size_t size) {
  // Built without the heap, which has just failed.
  char report[64] = "memory allocation of ";
  std::size_t length = sizeof("memory allocation of ") - 1;
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + size % 10);
    size /= 10;
  } while (size != 0);
  while (count > 0) report[length++] = digits[--count];
  for (const char c : std::string_view(" bytes failed")) report[length++] = c;
  dropsum::fatal_stop(std::string_view(report, length));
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
