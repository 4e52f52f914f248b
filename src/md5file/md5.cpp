// MD5 (RFC 1321): the block function, the buffering of partial blocks and
// the final padding.
#include "md5file/md5.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace dropsum {
namespace {

// Hashes input of any length by folding 64-byte blocks into four 32-bit state words. update first
// completes a partial block left in tail_, then compresses whole blocks straight from the caller's
// memory and keeps the remainder, so between calls tail_ holds fewer than 64 bytes. finalize sends
// its padding through update as ordinary input, which empties tail_, and then writes out the
// state. An object therefore serves for one digest.
static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "message words are read as little-endian, byte-swapped on big-endian hosts");

constexpr std::size_t BLOCK_SIZE = 64;
constexpr std::size_t LENGTH_FIELD_SIZE = 8;

// Word i of the block at p, read straight from the caller's bytes.
inline std::uint32_t message_word(const unsigned char* p, int i) {
  std::uint32_t word;
  // Copied because p may have any alignment. The bytes 01 02 03 04 give 0x04030201 on either kind
  // of host.
  std::memcpy(&word, p + 4 * i, sizeof word);
  if constexpr (std::endian::native == std::endian::big) {
    word = std::byteswap(word);
  }
  return word;
}

// One step per round function. The message word and constant go into `a`
// first, and each function is written so that as little as possible waits on
// `b`, the result of the step before.
template <int SHIFT>
inline void step_f(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t word_plus_k) {
  a += word_plus_k;
  // Takes c's bit where b has a 1 and d's where b has a 0, the same as (b & c) | (~b & d), but c ^
  // d can be computed before b is ready.
  a += ((c ^ d) & b) ^ d;
  a = std::rotl(a, SHIFT) + b;
}

template <int SHIFT>
inline void step_g(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t word_plus_k) {
  a += word_plus_k;
  a += ~d & c;  // (b & d) | (c & ~d): the two terms never share a bit
  a += d & b;
  a = std::rotl(a, SHIFT) + b;
}

template <int SHIFT>
inline void step_h(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t word_plus_k) {
  a += word_plus_k;
  a += (c ^ d) ^ b;
  a = std::rotl(a, SHIFT) + b;
}

template <int SHIFT>
inline void step_i(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t word_plus_k) {
  a += word_plus_k;
  a += c ^ (b | ~d);
  a = std::rotl(a, SHIFT) + b;
}

// Folds `blocks` whole 64-byte blocks starting at p into the state.
void compress(std::array<std::uint32_t, 4>& state, const unsigned char* p, std::size_t blocks) {
  std::uint32_t a = state[0];
  std::uint32_t b = state[1];
  std::uint32_t c = state[2];
  std::uint32_t d = state[3];
  // With no blocks the state is written back unchanged, so update needs no check before calling.
  for (; blocks > 0; --blocks, p += BLOCK_SIZE) {
    const std::uint32_t a0 = a;
    const std::uint32_t b0 = b;
    const std::uint32_t c0 = c;
    const std::uint32_t d0 = d;
    auto w = [p](int i) { return message_word(p, i); };

    // Each step changes only its first argument, and the names rotate from call to call: the a
    // just computed is the b of the next step. After four calls they are back in place.
    step_f<7>(a, b, c, d, w(0) + 0xd76aa478);
    step_f<12>(d, a, b, c, w(1) + 0xe8c7b756);
    step_f<17>(c, d, a, b, w(2) + 0x242070db);
    step_f<22>(b, c, d, a, w(3) + 0xc1bdceee);
    step_f<7>(a, b, c, d, w(4) + 0xf57c0faf);
    step_f<12>(d, a, b, c, w(5) + 0x4787c62a);
    step_f<17>(c, d, a, b, w(6) + 0xa8304613);
    step_f<22>(b, c, d, a, w(7) + 0xfd469501);
    step_f<7>(a, b, c, d, w(8) + 0x698098d8);
    step_f<12>(d, a, b, c, w(9) + 0x8b44f7af);
    step_f<17>(c, d, a, b, w(10) + 0xffff5bb1);
    step_f<22>(b, c, d, a, w(11) + 0x895cd7be);
    step_f<7>(a, b, c, d, w(12) + 0x6b901122);
    step_f<12>(d, a, b, c, w(13) + 0xfd987193);
    step_f<17>(c, d, a, b, w(14) + 0xa679438e);
    step_f<22>(b, c, d, a, w(15) + 0x49b40821);

    // The word index now advances by 5 from 1, modulo 16: 1, 6, 11, then 16 becomes 0. The round
    // still uses each of the sixteen words once.
    step_g<5>(a, b, c, d, w(1) + 0xf61e2562);
    step_g<9>(d, a, b, c, w(6) + 0xc040b340);
    step_g<14>(c, d, a, b, w(11) + 0x265e5a51);
    step_g<20>(b, c, d, a, w(0) + 0xe9b6c7aa);
    step_g<5>(a, b, c, d, w(5) + 0xd62f105d);
    step_g<9>(d, a, b, c, w(10) + 0x02441453);
    step_g<14>(c, d, a, b, w(15) + 0xd8a1e681);
    step_g<20>(b, c, d, a, w(4) + 0xe7d3fbc8);
    step_g<5>(a, b, c, d, w(9) + 0x21e1cde6);
    step_g<9>(d, a, b, c, w(14) + 0xc33707d6);
    step_g<14>(c, d, a, b, w(3) + 0xf4d50d87);
    step_g<20>(b, c, d, a, w(8) + 0x455a14ed);
    step_g<5>(a, b, c, d, w(13) + 0xa9e3e905);
    step_g<9>(d, a, b, c, w(2) + 0xfcefa3f8);
    step_g<14>(c, d, a, b, w(7) + 0x676f02d9);
    step_g<20>(b, c, d, a, w(12) + 0x8d2a4c8a);

    // Here the index advances by 3 from 5, modulo 16: 5, 8, 11, 14, then 17 becomes 1.
    step_h<4>(a, b, c, d, w(5) + 0xfffa3942);
    step_h<11>(d, a, b, c, w(8) + 0x8771f681);
    step_h<16>(c, d, a, b, w(11) + 0x6d9d6122);
    step_h<23>(b, c, d, a, w(14) + 0xfde5380c);
    step_h<4>(a, b, c, d, w(1) + 0xa4beea44);
    step_h<11>(d, a, b, c, w(4) + 0x4bdecfa9);
    step_h<16>(c, d, a, b, w(7) + 0xf6bb4b60);
    step_h<23>(b, c, d, a, w(10) + 0xbebfbc70);
    step_h<4>(a, b, c, d, w(13) + 0x289b7ec6);
    step_h<11>(d, a, b, c, w(0) + 0xeaa127fa);
    step_h<16>(c, d, a, b, w(3) + 0xd4ef3085);
    step_h<23>(b, c, d, a, w(6) + 0x04881d05);
    step_h<4>(a, b, c, d, w(9) + 0xd9d4d039);
    step_h<11>(d, a, b, c, w(12) + 0xe6db99e5);
    step_h<16>(c, d, a, b, w(15) + 0x1fa27cf8);
    step_h<23>(b, c, d, a, w(2) + 0xc4ac5665);

    // Here it advances by 7 from 0, modulo 16: 0, 7, 14, then 21 becomes 5.
    step_i<6>(a, b, c, d, w(0) + 0xf4292244);
    step_i<10>(d, a, b, c, w(7) + 0x432aff97);
    step_i<15>(c, d, a, b, w(14) + 0xab9423a7);
    step_i<21>(b, c, d, a, w(5) + 0xfc93a039);
    step_i<6>(a, b, c, d, w(12) + 0x655b59c3);
    step_i<10>(d, a, b, c, w(3) + 0x8f0ccc92);
    step_i<15>(c, d, a, b, w(10) + 0xffeff47d);
    step_i<21>(b, c, d, a, w(1) + 0x85845dd1);
    step_i<6>(a, b, c, d, w(8) + 0x6fa87e4f);
    step_i<10>(d, a, b, c, w(15) + 0xfe2ce6e0);
    step_i<15>(c, d, a, b, w(6) + 0xa3014314);
    step_i<21>(b, c, d, a, w(13) + 0x4e0811a1);
    step_i<6>(a, b, c, d, w(4) + 0xf7537e82);
    step_i<10>(d, a, b, c, w(11) + 0xbd3af235);
    step_i<15>(c, d, a, b, w(2) + 0x2ad7d2bb);
    step_i<21>(b, c, d, a, w(9) + 0xeb86d391);

    // Without adding the values from before the block, the 64 steps could be run backwards from
    // the result.
    a += a0;
    b += b0;
    c += c0;
    d += d0;
  }
  state = {a, b, c, d};
}

void store_le32(unsigned char* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    // The low byte goes first on any host: 0x67452301 is stored as 01 23 45 67.
    out[i] = static_cast<unsigned char>(value >> (8 * i));
  }
}

}  // namespace

Md5::Md5() : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

void Md5::update(const void* data, std::size_t size) {
  if (size == 0) {
    return;  // data may be null
  }
  auto bytes = static_cast<const unsigned char*>(data);
  length_ += size;
  if (tail_size_ > 0) {
    // With 60 bytes held and 10 given, 4 complete the block and 6 go on to the code below. With 3
    // given, the tail grows to 63 and the call ends.
    const std::size_t taken = std::min(size, BLOCK_SIZE - tail_size_);
    std::memcpy(tail_.data() + tail_size_, bytes, taken);
    tail_size_ += taken;
    bytes += taken;
    size -= taken;
    if (tail_size_ < BLOCK_SIZE) {
      return;
    }
    compress(state_, tail_.data(), 1);
    tail_size_ = 0;
  }
  const std::size_t whole_blocks = size / BLOCK_SIZE;
  compress(state_, bytes, whole_blocks);
  bytes += whole_blocks * BLOCK_SIZE;
  size -= whole_blocks * BLOCK_SIZE;
  // Fewer than 64 bytes remain, so they fit, and no held bytes are overwritten: an earlier partial
  // block has been compressed by now.
  std::memcpy(tail_.data(), bytes, size);
  tail_size_ = size;
}

// message :: 0x80 :: 0-63 zero bytes :: 8-byte bit length, little-endian,
// so that the whole is a multiple of 64 bytes.
Md5Digest Md5::finalize() {
  // Taken before the padding goes through update, which adds to length_.
  const std::uint64_t bit_length = length_ * 8;  // modulo 2^64, as RFC 1321 says
  // Room for the longest padding, 72 bytes, needed when the tail holds 56. The elements after 0x80
  // start as zero, so only the length has to be filled in.
  std::array<unsigned char, BLOCK_SIZE + LENGTH_FIELD_SIZE> padding{0x80};
  // A tail too long to leave room for the length field spills into a second block.
  const std::size_t padded_tail_size = tail_size_ < BLOCK_SIZE - LENGTH_FIELD_SIZE ? BLOCK_SIZE : 2 * BLOCK_SIZE;
  // A tail of 55 gives 64 - 55 = 9, just the 0x80 byte and the length. A tail of 56 gives 128 - 56
  // = 72.
  const std::size_t padding_size = padded_tail_size - tail_size_;
  for (std::size_t i = 0; i < LENGTH_FIELD_SIZE; ++i) {
    padding[padding_size - LENGTH_FIELD_SIZE + i] = static_cast<unsigned char>(bit_length >> (8 * i));
  }
  // This ends exactly on a block boundary, so nothing stays in tail_ and state_ is final.
  update(padding.data(), padding_size);

  Md5Digest digest;
  for (std::size_t i = 0; i < state_.size(); ++i) {
    store_le32(digest.data() + 4 * i, state_[i]);
  }
  return digest;
}

}  // namespace dropsum
