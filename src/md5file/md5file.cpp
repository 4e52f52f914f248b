// The file digest: the read loop over the platform's ReadableFile, hex
// rendering of the digest and the text the digest box shows for an outcome.
#include "md5file/md5file.hpp"

#include <memory>
#include <utility>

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
  if (auto checked = file->require_not_directory(); !checked) return std::unexpected(std::move(checked.error()));

  auto buffer = std::make_unique<std::byte[]>(READ_CHUNK_SIZE);
  Md5 md5;
  for (;;) {
    auto count = file->read_chunk(buffer.get());
    if (!count) {
      const ErrorKind kind = count.error().kind();
      if (kind == ErrorKind::BrokenPipe) break;  // the writer went away: end of file
      if (kind == ErrorKind::Interrupted) continue;
      return std::unexpected(std::move(count.error()));
    }
    if (*count == 0) break;
    md5.update(buffer.get(), *count);
  }
  return md5_hex(md5.finalize());
}

std::string digest_result_text(std::expected<std::string, IoError> outcome) {
  if (outcome) return std::move(*outcome);
  std::string text(ERROR_PREFIX);
  text += outcome.error().text();
  return text;
}

}  // namespace dropsum
