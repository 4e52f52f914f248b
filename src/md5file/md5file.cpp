// The portable half of the file digest: hex rendering of an MD5 digest and
// the text the digest box shows for an outcome.
#include "md5file/md5file.hpp"

#include <utility>

namespace dropsum {

std::string md5_hex(const Md5Digest& digest) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(digest.size() * 2);
  for (unsigned char byte : digest) {
    hex.push_back(DIGITS[byte >> 4]);
    hex.push_back(DIGITS[byte & 0x0F]);
  }
  return hex;
}

std::string digest_result_text(std::expected<std::string, IoError> outcome) {
  if (outcome) return std::move(*outcome);
  std::string text(ERROR_PREFIX);
  text += outcome.error().text();
  return text;
}

}  // namespace dropsum
