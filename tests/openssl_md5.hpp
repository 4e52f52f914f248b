// OpenSSL's MD5 as the independent reference for the native tests.
#pragma once

#include <openssl/evp.h>

#include <string>
#include <string_view>

namespace dropsum {

inline std::string openssl_md5_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr) != 1) return "EVP_Digest failed";
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex.push_back(DIGITS[digest[i] >> 4]);
    hex.push_back(DIGITS[digest[i] & 0x0F]);
  }
  return hex;
}

}  // namespace dropsum
