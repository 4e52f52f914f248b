// The file digest's file on Windows: CreateFileW shared for read, write and delete
// on the "\\?\" form of the path (open_path_win32.cpp), a directory test on
// the opened object, then synchronous NtReadFile reads of READ_CHUNK_SIZE
// bytes from the current position.
#define WIN32_NO_STATUS
#include <windows.h>
#undef WIN32_NO_STATUS
#include <ntstatus.h>
#include <winternl.h>

#include <cstring>
#include <string_view>

#include "fatal.hpp"
#include "md5file/md5file.hpp"
#include "md5file/open_path_win32.hpp"
#include "md5file/readable_file.hpp"
#include "text.hpp"

// Not declared by the mingw-w64 user-mode headers.
extern "C" NTSTATUS NTAPI NtReadFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine,
                                     PVOID ApcContext, PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer,
                                     ULONG Length, PLARGE_INTEGER ByteOffset, PULONG Key);

namespace dropsum {
namespace {

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::unexpected<IoError> last_os_error() {
  return std::unexpected(IoError::from_os_code(static_cast<std::int32_t>(GetLastError())));
}

template <class Owned>
HANDLE handle_of(const Owned& native) {
  return reinterpret_cast<HANDLE>(native.get());
}

}  // namespace

std::expected<ReadableFile, IoError> ReadableFile::open(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::unexpected(IoError::path_contains_nul());
  auto wide = verbatim_open_path(wtf8_to_utf16(path));
  if (!wide) return std::unexpected(std::move(wide.error()));
  HANDLE file = CreateFileW(reinterpret_cast<LPCWSTR>(wide->c_str()), GENERIC_READ, SHARE_ALL, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_os_error();
  return ReadableFile(reinterpret_cast<Native>(file));
}

void ReadableFile::NativeTraits::close(Handle native) { CloseHandle(reinterpret_cast<HANDLE>(native)); }

// A directory fails, unless it is a symbolic link or junction (a name
// surrogate); everything else is read as a byte stream.
std::expected<std::uint64_t, IoError> ReadableFile::length_unless_directory() const {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(handle_of(native_), &information)) return last_os_error();
  const DWORD attributes = information.dwFileAttributes;
  DWORD reparse_tag = 0;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    FILE_ATTRIBUTE_TAG_INFO tag_info{};
    if (!GetFileInformationByHandleEx(handle_of(native_), FileAttributeTagInfo, &tag_info, sizeof tag_info))
      return last_os_error();
    if (tag_info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) reparse_tag = tag_info.ReparseTag;
  }
  const bool name_surrogate = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(reparse_tag);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !name_surrogate) return std::unexpected(IoError::not_a_file());
  return std::uint64_t{information.nFileSizeHigh} << 32 | information.nFileSizeLow;
}

// Written whole: Wine's NtReadFile touches every page of the buffer it is
// given, whatever the read returns, at about twice the cost of writing those
// pages first (bench/read_costs_bench: a read of 0 bytes into a new 1 MiB
// buffer 1.8 to 2.6 ms, writing it 0.9 to 1.1 ms).
void ReadableFile::prepare_buffer(std::byte* buffer) { std::memset(buffer, 0, READ_CHUNK_SIZE); }

// The system's own read-ahead only: Windows has no call that asks its cache
// for a range of a handle's file ahead of the reads, and the open's flags
// stay 0 (FILE_FLAG_SEQUENTIAL_SCAN changed nothing under Wine;
// docs/benchmarks.md).
std::expected<std::size_t, IoError> ReadableFile::read_chunk(std::byte* buffer, ReadAhead) const {
  IO_STATUS_BLOCK io{};
  io.Status = STATUS_PENDING;
  io.Information = 0;
  NTSTATUS status = NtReadFile(handle_of(native_), nullptr, nullptr, nullptr, &io, buffer,
                               static_cast<ULONG>(READ_CHUNK_SIZE), nullptr, nullptr);
  if (status == STATUS_PENDING) {
    WaitForSingleObject(handle_of(native_), INFINITE);
    status = io.Status;
  }
  if (status == STATUS_END_OF_FILE) return 0;
  if (status == STATUS_PENDING)
    fatal_stop("fatal runtime error: I/O error: operation failed to complete synchronously, aborting");
  if (status < 0)
    return std::unexpected(IoError::from_os_code(static_cast<std::int32_t>(RtlNtStatusToDosError(status))));
  return static_cast<std::size_t>(io.Information);
}

}  // namespace dropsum
