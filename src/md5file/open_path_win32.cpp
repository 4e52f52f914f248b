// The path a file to digest is opened by: its "\\?\" form, made from the
// path as it is when that is canonical, otherwise from GetFullPathNameW's.
#include "md5file/open_path_win32.hpp"

#include <windows.h>

#include <algorithm>
#include <string_view>

namespace dropsum {
namespace {

constexpr std::u16string_view VERBATIM_PREFIX = u"\\\\?\\";
constexpr std::u16string_view UNC_PREFIX = u"\\\\?\\UNC\\";
constexpr std::u16string_view DEVICE_PREFIX = u"\\\\.\\";

bool is_drive_absolute(std::u16string_view path) {
  return path.size() >= 3 && path[0] != u'\\' && path[0] != u'/' && path[1] == u':' && path[2] == u'\\';
}

bool is_unc(std::u16string_view path) {
  return path.starts_with(u"\\\\") && !path.starts_with(VERBATIM_PREFIX) && !path.starts_with(DEVICE_PREFIX);
}

// "X:\..." or "\\server\share\..." with backslashes only and no empty, "."
// or ".." component (a trailing separator aside): Win32 path rules could
// change nothing in it but its names, which must stay as they are.
bool is_canonical_absolute(std::u16string_view path) {
  std::u16string_view rest;
  if (is_drive_absolute(path)) {
    rest = path.substr(3);
  } else if (is_unc(path)) {
    rest = path.substr(2);
  } else {
    return false;
  }
  if (rest.find(u'/') != std::u16string_view::npos) return false;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find(u'\\'), rest.size());
    const std::u16string_view component = rest.substr(0, end);
    if (component.empty() || component == u"." || component == u"..") return false;
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return true;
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
    if (result == 0) return std::unexpected(IoError::from_os_code(static_cast<std::int32_t>(GetLastError())));
  } while (result > full.size());
  full.resize(result);
  return full;
}

}  // namespace

std::expected<std::u16string, IoError> verbatim_open_path(const std::u16string& path) {
  if (path.starts_with(VERBATIM_PREFIX) || path.starts_with(DEVICE_PREFIX)) return path;
  std::u16string absolute = path;
  if (!is_canonical_absolute(path)) {
    auto full = full_path_name(path);
    if (!full) return full;
    absolute = std::move(*full);
  }
  if (is_drive_absolute(absolute)) return std::u16string(VERBATIM_PREFIX) + absolute;
  if (is_unc(absolute)) return std::u16string(UNC_PREFIX).append(std::u16string_view(absolute).substr(2));
  return absolute;  // a device or verbatim path keeps its own form
}

}  // namespace dropsum
