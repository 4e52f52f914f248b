// MD5 (RFC 1321) with an incremental interface.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace dropsum {

using Md5Digest = std::array<unsigned char, 16>;

class Md5 {
 public:
  Md5();
  // Any length, any number of times; the digest depends only on the
  // concatenation of all updates.
  void update(const void* data, std::size_t size);
  // Once; the object is not to be updated afterwards.
  [[nodiscard]] Md5Digest finalize();

 private:
  std::array<std::uint32_t, 4> state_;
  std::uint64_t length_ = 0;             // bytes seen
  std::array<unsigned char, 64> tail_{}; // partial block
  std::size_t tail_size_ = 0;
};

}  // namespace dropsum
