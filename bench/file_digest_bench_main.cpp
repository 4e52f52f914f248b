// One timed digest of one file, by the product's read-ahead file_md5_hex, by
// the serial loop it replaced (read 1 MiB, hash it, read the next, the
// system's read-ahead left as it is; its buffer
// page-aligned as the program's are, and zero-filled as it was, or left
// unfilled as the program's is on POSIX; serial-malloc: the buffer where
// malloc puts it, as it was before the buffers were aligned), read ahead into
// a ring of N buffers, read ahead with the system's read-ahead left as it is
// (read-ahead-unadvised), or read ahead after the first M MiB whatever the
// file's length (as a stream of unknown length is; read-ahead-after-64 was the
// rule before the length was asked), so that file_digest_bench.sh can compare
// them on the same file in the same run.
//   file_digest_bench WAY PATH
// WAY: read-ahead, read-ahead-unadvised, serial, serial-unfilled,
// serial-malloc, read-ahead-N or read-ahead-after-M;
// prints the seconds from the open to the digest, then the digest.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <memory>
#include <string>
#include <string_view>

#include "md5file/md5file.hpp"
#include "md5file/page_aligned_buffer.hpp"
#include "md5file/read_ahead.hpp"
#include "md5file/readable_file.hpp"

namespace dropsum {
namespace {

enum class SerialBuffer { FILLED, UNFILLED, MALLOC };

// The loop as it was: one zero-filled buffer (or one left unfilled), each
// chunk hashed before the next read; page-aligned, or where malloc puts it.
std::expected<std::string, IoError> serial_md5_hex(const std::string& path,
                                                   SerialBuffer buffer_kind = SerialBuffer::FILLED) {
  auto file = ReadableFile::open(path);
  if (!file) return std::unexpected(std::move(file.error()));
  if (auto checked = file->length_unless_directory(); !checked) return std::unexpected(std::move(checked.error()));
  auto malloced = buffer_kind == SerialBuffer::MALLOC ? std::make_unique<std::byte[]>(READ_CHUNK_SIZE) : nullptr;
  auto aligned = buffer_kind == SerialBuffer::MALLOC ? nullptr : new_page_aligned_buffer(READ_CHUNK_SIZE);
  if (buffer_kind == SerialBuffer::FILLED) std::memset(aligned.get(), 0, READ_CHUNK_SIZE);
  std::byte* const buffer = malloced ? malloced.get() : aligned.get();
  Md5 md5;
  for (;;) {
    auto count = file->read_chunk(buffer, ReadableFile::ReadAhead::SYSTEMS_OWN);
    if (!count) {
      const ErrorKind kind = count.error().kind();
      if (kind == ErrorKind::BrokenPipe) break;
      if (kind == ErrorKind::Interrupted) continue;
      return std::unexpected(std::move(count.error()));
    }
    if (*count == 0) break;
    md5.update(buffer, *count);
  }
  return md5_hex(md5.finalize());
}

// Whether a plan expects the file's length, as the program's does, or reads
// it as a stream of unknown length.
enum class Length { THE_FILES, UNKNOWN };

std::expected<std::string, IoError> planned_md5_hex(const std::string& path, ReadAheadPlan plan, Length expected,
                                                    ReadableFile::ReadAhead ahead = ReadableFile::ReadAhead::FURTHER) {
  auto file = ReadableFile::open(path);
  if (!file) return std::unexpected(std::move(file.error()));
  const auto length = file->length_unless_directory();
  if (!length) return std::unexpected(std::move(length.error()));
  if (expected == Length::THE_FILES) plan.expected_length = *length;
  ReadChunk read_chunk = [&file, ahead](std::byte* buffer) { return file->read_chunk(buffer, ahead); };
  auto digest = md5_read_ahead(read_chunk, plan);
  if (!digest) return std::unexpected(std::move(digest.error()));
  return md5_hex(*digest);
}

std::optional<std::expected<std::string, IoError>> digest_by(std::string_view way, const std::string& path) {
  if (way == "read-ahead") return file_md5_hex(path);
  if (way == "serial") return serial_md5_hex(path);
  if (way == "serial-unfilled") return serial_md5_hex(path, SerialBuffer::UNFILLED);
  if (way == "serial-malloc") return serial_md5_hex(path, SerialBuffer::MALLOC);
  if (way == "read-ahead-unadvised") return planned_md5_hex(path, {}, Length::THE_FILES, ReadableFile::ReadAhead::SYSTEMS_OWN);
  constexpr std::string_view AFTER = "read-ahead-after-", RING = "read-ahead-";
  if (way.starts_with(AFTER)) {
    std::uint64_t mebibytes = 0;
    const auto digits = way.substr(AFTER.size());
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), mebibytes);
    if (error != std::errc() || end != digits.data() + digits.size() || mebibytes == 0) return std::nullopt;
    return planned_md5_hex(path, {.read_alone = mebibytes * READ_CHUNK_SIZE}, Length::UNKNOWN);
  }
  if (way.starts_with(RING) && way.size() == RING.size() + 1 && way.back() >= '2' &&
      std::size_t(way.back() - '0') <= READ_AHEAD_BUFFERS)
    return planned_md5_hex(path, {.buffers = std::size_t(way.back() - '0')}, Length::THE_FILES);
  return std::nullopt;
}

}  // namespace
}  // namespace dropsum

int main(int argc, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  auto outcome = argc == 3 ? dropsum::digest_by(argv[1], argv[2]) : std::nullopt;
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (!outcome) {
    std::fprintf(stderr,
                 "usage: file_digest_bench"
                 " read-ahead|read-ahead-unadvised|serial|serial-unfilled|serial-malloc|read-ahead-N|read-ahead-after-M"
                 " PATH"
                 " (N from 2 to %zu buffers, M MiB read before the reader starts)\n",
                 dropsum::READ_AHEAD_BUFFERS);
    return 2;
  }
  const std::string text = dropsum::digest_result_text(std::move(*outcome));
  std::printf("%.6f %s\n", elapsed.count(), text.c_str());
  return 0;
}
