// The file digest's file on POSIX systems: open following links, fstat for
// directories, read(2) in READ_CHUNK_SIZE pieces.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "md5file/md5file.hpp"
#include "md5file/readable_file.hpp"

namespace dropsum {
namespace {

std::unexpected<IoError> last_os_error() { return std::unexpected(IoError::from_os_code(errno)); }

template <class Owned>
int descriptor(const Owned& native) {
  return static_cast<int>(native.get());
}

}  // namespace

std::expected<ReadableFile, IoError> ReadableFile::open(const std::string& path) {
  // The kernel would silently stop at the NUL and open a different file.
  if (path.find('\0') != std::string::npos) return std::unexpected(IoError::path_contains_nul());
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd == -1) return last_os_error();
  return ReadableFile(fd);
}

void ReadableFile::NativeTraits::close(Handle native) { ::close(static_cast<int>(native)); }

std::expected<std::uint64_t, IoError> ReadableFile::length_unless_directory() const {
  struct stat status {};
  if (::fstat(descriptor(native_), &status) != 0) return last_os_error();
  if (S_ISDIR(status.st_mode)) return std::unexpected(IoError::not_a_file());
  return S_ISREG(status.st_mode) ? std::uint64_t(status.st_size) : 0;
}

// Nothing: read(2) touches only the pages it fills, so a small file never
// pays for the whole buffer.
void ReadableFile::prepare_buffer(std::byte*) {}

std::expected<std::size_t, IoError> ReadableFile::read_chunk(std::byte* buffer) const {
  const ssize_t count = ::read(descriptor(native_), buffer, READ_CHUNK_SIZE);
  if (count < 0) return last_os_error();
  return static_cast<std::size_t>(count);
}

}  // namespace dropsum
