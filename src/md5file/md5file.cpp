// The file digest: the platform's ReadableFile read ahead of the hash, hex
// rendering of the digest and the text the digest box shows for an outcome.
#include "md5file/md5file.hpp"

#include <utility>

#include "md5file/read_ahead.hpp"
#include "md5file/readable_file.hpp"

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

std::expected<std::string, IoError> file_md5_hex(const std::string& path) {
  auto file = ReadableFile::open(path);
  if (!file) return std::unexpected(std::move(file.error()));
  const auto length = file->length_unless_directory();
  if (!length) return std::unexpected(std::move(length.error()));

  ReadChunk read_chunk = [&file](std::byte* buffer) { return file->read_chunk(buffer); };
  auto digest = md5_read_ahead(read_chunk, {.expected_length = *length});
  if (!digest) return std::unexpected(std::move(digest.error()));
  return md5_hex(*digest);
}

std::string digest_result_text(std::expected<std::string, IoError> outcome) {
  if (outcome) return std::move(*outcome);
  std::string text(ERROR_PREFIX);
  text += outcome.error().text();
  return text;
}

}  // namespace dropsum
