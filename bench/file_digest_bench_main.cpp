// One timed digest of one file, by the product's read-ahead file_md5_hex or by
// the serial loop it replaced (read 1 MiB, hash it, read the next), so that
// file_digest_bench.sh can compare the two on the same file in the same run.
//   file_digest_bench read-ahead|serial PATH
// prints the seconds from the open to the digest, then the digest.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "md5file/md5file.hpp"
#include "md5file/readable_file.hpp"

namespace dropsum {
namespace {

// The loop as it was: one zero-filled buffer, each chunk hashed before the next read.
std::expected<std::string, IoError> serial_md5_hex(const std::string& path) {
  auto file = ReadableFile::open(path);
  if (!file) return std::unexpected(std::move(file.error()));
  if (auto checked = file->require_not_directory(); !checked) return std::unexpected(std::move(checked.error()));
  auto buffer = std::make_unique<std::byte[]>(READ_CHUNK_SIZE);
  Md5 md5;
  for (;;) {
    auto count = file->read_chunk(buffer.get());
    if (!count) {
      const ErrorKind kind = count.error().kind();
      if (kind == ErrorKind::BrokenPipe) break;
      if (kind == ErrorKind::Interrupted) continue;
      return std::unexpected(std::move(count.error()));
    }
    if (*count == 0) break;
    md5.update(buffer.get(), *count);
  }
  return md5_hex(md5.finalize());
}

}  // namespace
}  // namespace dropsum

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "read-ahead") != 0 && std::strcmp(argv[1], "serial") != 0)) {
    std::fprintf(stderr, "usage: file_digest_bench read-ahead|serial PATH\n");
    return 2;
  }
  const bool serial = std::strcmp(argv[1], "serial") == 0;
  const auto start = std::chrono::steady_clock::now();
  const std::string text = dropsum::digest_result_text(serial ? dropsum::serial_md5_hex(argv[2])
                                                              : dropsum::file_md5_hex(argv[2]));
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::printf("%.4f %s\n", elapsed.count(), text.c_str());
  return 0;
}
