// File digest on POSIX systems: open following links, refuse directories,
// then read the file start to end in READ_CHUNK_SIZE pieces.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "md5file/md5file.hpp"

namespace dropsum {
namespace {

// Owns one file descriptor; -1 means none.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~FileDescriptor() {
    if (fd_ != -1) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

std::unexpected<IoError> last_os_error() { return std::unexpected(IoError::from_os_code(errno)); }

std::expected<FileDescriptor, IoError> open_for_reading(const std::string& path) {
  // The kernel would silently stop at the NUL and open a different file.
  if (path.find('\0') != std::string::npos) return std::unexpected(IoError::path_contains_nul());
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() == -1) return last_os_error();
  return file;
}

std::expected<void, IoError> require_not_directory(const FileDescriptor& file) {
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return last_os_error();
  if (S_ISDIR(status.st_mode)) return std::unexpected(IoError::not_a_file());
  return {};
}

// Bytes read into buffer, 0 at end of file.
std::expected<std::size_t, IoError> read_chunk(const FileDescriptor& file, std::byte* buffer) {
  ssize_t count = ::read(file.get(), buffer, READ_CHUNK_SIZE);
  if (count < 0) return last_os_error();
  return static_cast<std::size_t>(count);
}

}  // namespace

std::expected<std::string, IoError> file_md5_hex(const std::string& path) {
  auto file = open_for_reading(path);
  if (!file) return std::unexpected(std::move(file.error()));
  if (auto checked = require_not_directory(*file); !checked) return std::unexpected(std::move(checked.error()));

  auto buffer = std::make_unique<std::byte[]>(READ_CHUNK_SIZE);
  Md5 md5;
  for (;;) {
    auto count = read_chunk(*file, buffer.get());
    if (!count) {
      ErrorKind kind = count.error().kind();
      if (kind == ErrorKind::BrokenPipe) break;
      if (kind == ErrorKind::Interrupted) continue;
      return std::unexpected(std::move(count.error()));
    }
    if (*count == 0) break;
    md5.update(buffer.get(), *count);
  }
  return md5_hex(md5.finalize());
}

}  // namespace dropsum
