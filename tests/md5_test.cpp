// MD5 against the RFC 1321 test suite, fed whole, in pieces and from
// unaligned memory, and past the 32-bit length boundaries.
#include "md5file/md5.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dropsum {
namespace {

struct Golden {
  std::string_view digest_hex;
  std::string_view input;
};

// RFC 1321, appendix A.5.
constexpr Golden RFC_1321_SUITE[] = {
    {"d41d8cd98f00b204e9800998ecf8427e", ""},
    {"0cc175b9c0f1b6a831c399e269772661", "a"},
    {"900150983cd24fb0d6963f7d28e17f72", "abc"},
    {"f96b697d7cb7938d525a2f31aaf161d0", "message digest"},
    {"c3fcd3d76192e4007dfb496cca67e13b", "abcdefghijklmnopqrstuvwxyz"},
    {"d174ab98d277d9f5a5611c2c9f419d9f",  // 62 bytes: padding spills into a second block
     "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"},
    {"57edf4a22be3c955ac49da2e2107b67a",  // 80 bytes: one whole block and a tail
     "12345678901234567890123456789012345678901234567890123456789012345678901234567890"},
};

Md5Digest digest_from_hex(std::string_view hex) {
  Md5Digest digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) {
    digest[i] = static_cast<unsigned char>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  }
  return digest;
}

Md5Digest md5_in_pieces(std::string_view input, std::size_t piece_size) {
  Md5 md5;
  for (std::size_t at = 0; at < input.size(); at += piece_size) {
    const auto piece = input.substr(at, piece_size);
    md5.update(piece.data(), piece.size());
  }
  return md5.finalize();
}

TEST(Md5, MatchesRfc1321SuiteInOneUpdate) {
  for (const auto& golden : RFC_1321_SUITE) {
    SCOPED_TRACE(golden.input);
    Md5 md5;
    md5.update(golden.input.data(), golden.input.size());
    EXPECT_EQ(md5.finalize(), digest_from_hex(golden.digest_hex));
  }
}

TEST(Md5, MatchesRfc1321SuiteInPieces) {
  for (const auto& golden : RFC_1321_SUITE) {
    for (const std::size_t piece_size : {1, 3, 7, 63, 65}) {
      SCOPED_TRACE(std::string(golden.input) + " in pieces of " + std::to_string(piece_size));
      EXPECT_EQ(md5_in_pieces(golden.input, piece_size), digest_from_hex(golden.digest_hex));
    }
  }
}

TEST(Md5, MatchesRfc1321SuiteFromUnalignedMemory) {
  for (const auto& golden : RFC_1321_SUITE) {
    for (std::size_t offset = 1; offset < 8; ++offset) {
      SCOPED_TRACE(std::string(golden.input) + " at offset " + std::to_string(offset));
      std::vector<unsigned char> shifted(offset + golden.input.size());
      std::copy(golden.input.begin(), golden.input.end(), shifted.begin() + offset);
      Md5 md5;
      md5.update(shifted.data() + offset, golden.input.size());
      EXPECT_EQ(md5.finalize(), digest_from_hex(golden.digest_hex));
    }
  }
}

TEST(Md5, EmptyUpdatesChangeNothing) {
  Md5 md5;
  md5.update(nullptr, 0);
  md5.update("ab", 2);
  md5.update(nullptr, 0);
  md5.update("c", 1);
  EXPECT_EQ(md5.finalize(), digest_from_hex("900150983cd24fb0d6963f7d28e17f72"));
}

// The length field counts bits modulo 2^64: 512 MiB is 2^32 bits and 4 GiB is
// 2^32 bytes, so a narrower counter fails here. Digests of zero bytes as
// `head -c SIZE /dev/zero | md5sum` gives them.
TEST(Md5, CountsLengthsPast32Bits) {
  struct Case {
    std::uint64_t size;
    std::string_view digest_hex;
  };
  constexpr Case cases[] = {
      {(std::uint64_t{512} << 20) + 5, "53f83c490b7435d7e205466bfd984882"},
#ifdef __OPTIMIZE__  // minutes in an unoptimised sanitizer build
      {(std::uint64_t{4} << 30) + 3, "4ca27e0aa2e7592739ca3de160d1c3a6"},
#endif
  };
  const std::vector<unsigned char> zeros(1 << 20);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    Md5 md5;
    for (std::uint64_t left = c.size; left > 0;) {
      const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
      md5.update(zeros.data(), piece);
      left -= piece;
    }
    EXPECT_EQ(md5.finalize(), digest_from_hex(c.digest_hex));
  }
}

}  // namespace
}  // namespace dropsum
