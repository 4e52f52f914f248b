// The file digest's file on POSIX systems: open following links, fstat for
// directories and the length, read(2) in READ_CHUNK_SIZE pieces with the
// kernel asked to read further ahead.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "md5file/md5file.hpp"
#include "md5file/readable_file.hpp"

namespace dropsum {
namespace {

std::unexpected<IoError> last_os_error() { return std::unexpected(IoError::from_os_code(errno)); }

// The kernel reads ahead of a sequential reader by itself, but one window at
// a time (8 MiB on the development machine), and a shared disk does not
// always deliver the next window before the reads reach it: a cold 256 MiB
// or 2 GiB file left the hash waiting up to 260 ms or 1 s for its reads. So,
// from ADVICE_FROM on, each read that starts a step of ADVICE_STEP bytes also
// asks the kernel for the whole step after it (the hash then waited at most
// 10 ms; docs/benchmarks.md). It reads into the page cache, not into the
// job's buffers. Linux reads at most one read-ahead window for such a
// request, so a larger one gains nothing; asked from the first step, it
// disturbed the kernel's own first windows and cost a cold 64 MiB file more
// than it won.
constexpr off_t ADVICE_STEP = 8 * off_t{READ_CHUNK_SIZE};
constexpr off_t ADVICE_FROM = 2 * ADVICE_STEP;

// After a full read: asks for the next step when the read was the first of
// its step. A stream that cannot seek has no steps.
void advise_read_ahead(int fd) {
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  if (end == -1 || end % ADVICE_STEP != off_t{READ_CHUNK_SIZE}) return;
  const off_t step = end - off_t{READ_CHUNK_SIZE};
  if (step < ADVICE_FROM) return;
  // Only a hint: a failure changes nothing that is read.
  (void)::posix_fadvise(fd, step + ADVICE_STEP, ADVICE_STEP, POSIX_FADV_WILLNEED);
}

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

std::expected<std::size_t, IoError> ReadableFile::read_chunk(std::byte* buffer, ReadAhead ahead) const {
  const ssize_t count = ::read(descriptor(native_), buffer, READ_CHUNK_SIZE);
  if (count < 0) return last_os_error();
  if (ahead == ReadAhead::FURTHER && std::size_t(count) == READ_CHUNK_SIZE) advise_read_ahead(descriptor(native_));
  return static_cast<std::size_t>(count);
}

}  // namespace dropsum
