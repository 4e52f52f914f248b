// Read buffers that start on a page boundary. glibc's malloc puts a block of
// a chunk's size 16 bytes past one, where the kernel copies a read about four
// times slower than into an aligned buffer (1 GiB from the page cache: 0.65
// to 0.74 s of kernel time against 0.14 to 0.20 s); nothing promises Windows'
// heap a better place.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace dropsum {

// The page of x86-64, on both systems.
inline constexpr std::size_t READ_BUFFER_ALIGNMENT = 4096;

struct PageAlignedFree {
  void operator()(std::byte* block) const noexcept {
    ::operator delete(block, std::align_val_t{READ_BUFFER_ALIGNMENT});
  }
};

using PageAlignedBuffer = std::unique_ptr<std::byte[], PageAlignedFree>;

// Unfilled. A failed allocation ends the process as any other does.
[[nodiscard]] inline PageAlignedBuffer new_page_aligned_buffer(std::size_t size) {
  return PageAlignedBuffer(static_cast<std::byte*>(::operator new(size, std::align_val_t{READ_BUFFER_ALIGNMENT})));
}

}  // namespace dropsum
