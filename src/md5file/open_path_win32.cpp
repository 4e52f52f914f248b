// The path a file to digest is opened by: its "\\?\" form, resolved by text
// (path_resolution.cpp) against the base folders the system keeps.
#include "md5file/open_path_win32.hpp"

#include <windows.h>

#include "md5file/path_resolution.hpp"

namespace dropsum {
namespace {

std::unexpected<IoError> last_os_error() {
  return std::unexpected(IoError::from_os_code(static_cast<std::int32_t>(GetLastError())));
}

// Asked again while the answer does not fit: another thread may change the
// current directory between the calls.
template <class Query>
BaseFolder queried_folder(Query query) {
  std::u16string folder;
  DWORD result = 0;
  do {
    folder.resize(result);
    result = query(static_cast<DWORD>(folder.size()), reinterpret_cast<LPWSTR>(folder.data()));
    if (result == 0) return last_os_error();
  } while (result > folder.size());
  folder.resize(result);
  return folder;
}

BaseFolder current_directory() { return queried_folder(GetCurrentDirectoryW); }

// The folder the system keeps for a drive that the current directory is
// not on: its "=X:" variable, or its root if there is none.
BaseFolder drive_directory(char16_t drive) {
  const wchar_t drive_only[] = {static_cast<wchar_t>(drive), L':', L'\0'};
  return queried_folder([&drive_only](DWORD size, LPWSTR buffer) {
    return GetFullPathNameW(drive_only, size, buffer, nullptr);
  });
}

}  // namespace

std::expected<std::u16string, IoError> verbatim_open_path(const std::u16string& path) {
  BaseFolders base{current_directory, drive_directory};
  return resolve_verbatim_path(path, base);
}

}  // namespace dropsum
