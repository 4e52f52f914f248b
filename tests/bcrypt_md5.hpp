// The system's own MD5, through BCrypt: the independent reference for the
// Windows tests. A failing BCrypt call fails the test that uses it.
#pragma once

#include <windows.h>
// After windows.h.
#include <bcrypt.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "md5file/md5.hpp"
#include "md5file/md5file.hpp"

namespace dropsum {

class BcryptMd5 {
 public:
  BcryptMd5() {
    EXPECT_TRUE(BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_MD5_ALGORITHM, nullptr, 0)));
    EXPECT_TRUE(BCRYPT_SUCCESS(BCryptCreateHash(algorithm_, &hash_, nullptr, 0, nullptr, 0, 0)));
  }
  BcryptMd5(const BcryptMd5&) = delete;
  BcryptMd5& operator=(const BcryptMd5&) = delete;
  ~BcryptMd5() {
    if (hash_ != nullptr) BCryptDestroyHash(hash_);
    if (algorithm_ != nullptr) BCryptCloseAlgorithmProvider(algorithm_, 0);
  }

  void update(std::span<const unsigned char> bytes) {
    // BCrypt takes at most a ULONG's worth per call.
    while (!bytes.empty()) {
      const std::size_t size = std::min<std::size_t>(bytes.size(), std::numeric_limits<ULONG>::max());
      EXPECT_TRUE(BCRYPT_SUCCESS(BCryptHashData(hash_, const_cast<PUCHAR>(bytes.data()), ULONG(size), 0)));
      bytes = bytes.subspan(size);
    }
  }
  void update(std::string_view bytes) {
    update(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  }

  [[nodiscard]] Md5Digest finish() {
    Md5Digest digest{};
    EXPECT_TRUE(BCRYPT_SUCCESS(BCryptFinishHash(hash_, digest.data(), ULONG(digest.size()), 0)));
    return digest;
  }

 private:
  BCRYPT_ALG_HANDLE algorithm_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
};

inline Md5Digest bcrypt_md5(std::span<const unsigned char> bytes) {
  BcryptMd5 md5;
  md5.update(bytes);
  return md5.finish();
}

inline std::string bcrypt_md5_hex(std::string_view bytes) {
  BcryptMd5 md5;
  md5.update(bytes);
  return md5_hex(md5.finish());
}

}  // namespace dropsum
