// File digest on Windows: CreateFileW shared for read, write and delete
// (long and relative paths made absolute and "\\?\"-prefixed), a directory
// test on the opened object, then synchronous NtReadFile reads of
// READ_CHUNK_SIZE bytes from the current position.
#define WIN32_NO_STATUS
#include <windows.h>
#undef WIN32_NO_STATUS
#include <ntstatus.h>
#include <winternl.h>

#include <memory>
#include <string_view>
#include <utility>

#include "fatal.hpp"
#include "md5file/md5file.hpp"
#include "text.hpp"

// Not declared by the mingw-w64 user-mode headers.
extern "C" NTSTATUS NTAPI NtReadFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine,
                                     PVOID ApcContext, PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer,
                                     ULONG Length, PLARGE_INTEGER ByteOffset, PULONG Key);

namespace dropsum {
namespace {

// Owns one file handle; INVALID_HANDLE_VALUE means none.
class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  FileHandle(FileHandle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
  FileHandle& operator=(FileHandle&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  ~FileHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  [[nodiscard]] HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

constexpr std::size_t LONG_PATH_LENGTH = 247;  // 248 units with the terminator
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr std::u16string_view VERBATIM_PREFIX = u"\\\\?\\";
constexpr std::u16string_view UNC_PREFIX = u"\\\\?\\UNC\\";

std::unexpected<IoError> last_os_error() {
  return std::unexpected(IoError::from_os_code(static_cast<std::int32_t>(GetLastError())));
}

bool is_separator(char16_t unit) { return unit == u'\\' || unit == u'/'; }

// "X:\..." or "\\..." (network or device); "X:foo" and "\foo" still depend on
// the current directory.
bool is_absolute(std::u16string_view path) {
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) return true;
  return path.size() >= 3 && !is_separator(path[0]) && path[1] == u':' && is_separator(path[2]);
}

std::expected<std::u16string, IoError> full_path_name(const std::u16string& path) {
  // Asked again while the answer does not fit: another thread may change the
  // current directory between the calls.
  std::u16string full;
  DWORD result = 0;
  do {
    full.resize(result);
    result = GetFullPathNameW(reinterpret_cast<LPCWSTR>(path.c_str()), static_cast<DWORD>(full.size()),
                              reinterpret_cast<LPWSTR>(full.data()), nullptr);
    if (result == 0) return last_os_error();
  } while (result > full.size());
  full.resize(result);
  return full;
}

// The path as CreateFileW gets it, so that MAX_PATH does not limit it.
std::expected<std::u16string, IoError> open_path(const std::u16string& path) {
  if (path.starts_with(VERBATIM_PREFIX)) return path;
  if (path.size() < LONG_PATH_LENGTH && is_absolute(path)) return path;
  auto full = full_path_name(path);
  if (!full) return full;
  std::u16string_view absolute = *full;
  if (absolute.size() >= 3 && absolute[1] == u':') return std::u16string(VERBATIM_PREFIX) + *full;
  // A device path ("\\.\") keeps its own form.
  if (absolute.starts_with(u"\\\\") && !absolute.starts_with(u"\\\\.\\") && !absolute.starts_with(VERBATIM_PREFIX))
    return std::u16string(UNC_PREFIX).append(absolute.substr(2));
  return full;
}

std::expected<FileHandle, IoError> open_for_reading(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::unexpected(IoError::path_contains_nul());
  auto wide = open_path(utf8_to_utf16(path));
  if (!wide) return std::unexpected(std::move(wide.error()));
  FileHandle file(CreateFileW(reinterpret_cast<LPCWSTR>(wide->c_str()), GENERIC_READ, SHARE_ALL, nullptr,
                              OPEN_EXISTING, 0, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return last_os_error();
  return file;
}

// A directory fails, unless it is a symbolic link or junction (a name
// surrogate); everything else is read as a byte stream.
std::expected<void, IoError> require_not_directory(const FileHandle& file) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(file.get(), &information)) return last_os_error();
  const DWORD attributes = information.dwFileAttributes;
  DWORD reparse_tag = 0;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    FILE_ATTRIBUTE_TAG_INFO tag_info{};
    if (!GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &tag_info, sizeof tag_info))
      return last_os_error();
    if (tag_info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) reparse_tag = tag_info.ReparseTag;
  }
  const bool name_surrogate = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(reparse_tag);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !name_surrogate) return std::unexpected(IoError::not_a_file());
  return {};
}

// Bytes read into buffer, 0 at end of file.
std::expected<std::size_t, IoError> read_chunk(const FileHandle& file, std::byte* buffer) {
  IO_STATUS_BLOCK io{};
  io.Status = STATUS_PENDING;
  io.Information = 0;
  NTSTATUS status = NtReadFile(file.get(), nullptr, nullptr, nullptr, &io, buffer,
                               static_cast<ULONG>(READ_CHUNK_SIZE), nullptr, nullptr);
  if (status == STATUS_PENDING) {
    WaitForSingleObject(file.get(), INFINITE);
    status = io.Status;
  }
  if (status == STATUS_END_OF_FILE) return 0;
  if (status == STATUS_PENDING)
    fatal_stop("fatal runtime error: I/O error: operation failed to complete synchronously, aborting");
  if (status < 0)
    return std::unexpected(IoError::from_os_code(static_cast<std::int32_t>(RtlNtStatusToDosError(status))));
  return static_cast<std::size_t>(io.Information);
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
