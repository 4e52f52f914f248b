// Our MD5 against the system's on random contents whose sizes sit around the
// block and read-chunk edges; each platform's test supplies the system's MD5.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <span>
#include <vector>

#include "md5file/md5.hpp"

namespace dropsum::md5_reference {

using SystemMd5 = Md5Digest (*)(std::span<const unsigned char> bytes);

inline std::vector<std::size_t> sizes_to_compare(std::mt19937_64& random) {
  std::vector<std::size_t> sizes = {0, 1, 55, 56, 63, 64, 65, 1048575, 1048576, 1048577};
  std::uniform_int_distribution<std::size_t> any_size(2, 3 << 20);
  for (int i = 0; i < 4; ++i) {
    sizes.push_back(any_size(random));
  }
  return sizes;
}

// Mostly short pieces, so that partial blocks meet whole ones at every
// offset, with now and then a long one that runs through many blocks.
inline Md5Digest md5_in_random_pieces(std::span<const unsigned char> bytes, std::mt19937_64& random) {
  std::uniform_int_distribution<std::size_t> short_piece(0, 130);
  std::uniform_int_distribution<std::size_t> long_piece(131, 100000);
  std::bernoulli_distribution take_long(0.1);
  Md5 md5;
  while (!bytes.empty()) {
    const std::size_t size = std::min(bytes.size(), take_long(random) ? long_piece(random) : short_piece(random));
    md5.update(bytes.data(), size);
    bytes = bytes.subspan(size);
  }
  return md5.finalize();
}

inline void expect_same_as(SystemMd5 system_md5) {
  std::mt19937_64 random(1321);
  for (const std::size_t size : sizes_to_compare(random)) {
    SCOPED_TRACE(size);
    std::vector<unsigned char> bytes(size);
    for (auto& byte : bytes) {
      byte = static_cast<unsigned char>(random());
    }
    const Md5Digest expected = system_md5(bytes);
    Md5 whole;
    whole.update(bytes.data(), bytes.size());
    EXPECT_EQ(whole.finalize(), expected) << "one update";
    EXPECT_EQ(md5_in_random_pieces(bytes, random), expected) << "random pieces";
  }
}

}  // namespace dropsum::md5_reference
