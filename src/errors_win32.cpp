// Windows side of the error texts: which codes mean a broken pipe, and the
// two FormatMessageW lookups. They differ on purpose in language, buffer,
// trim and fallbacks, so they stay two functions.
#include <windows.h>

#include <algorithm>
#include <array>

#include "errors.hpp"
#include "text.hpp"
#include "unique_handle_win32.hpp"

namespace dropsum {
namespace {

// One file text fits in a fixed buffer owned by the call; a longer one
// makes FormatMessageW fail, and the failure text covers it.
constexpr DWORD FILE_TEXT_UNITS = 2048;

}  // namespace

IoError IoError::unresolvable_base_folder() { return from_os_code(ERROR_BAD_PATHNAME); }

ErrorKind os_error_kind(std::int32_t code) {
  switch (code) {
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case WSAESHUTDOWN:
      return ErrorKind::BrokenPipe;
    default:
      return ErrorKind::Other;
  }
}

std::string file_error_lookup(std::int32_t code) {
  std::array<char16_t, FILE_TEXT_UNITS> buffer{};
  const DWORD units = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                     static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(buffer.data()),
                                     FILE_TEXT_UNITS, nullptr);
  if (units == 0) return file_lookup_failure_text(code, static_cast<std::int32_t>(GetLastError()));
  return file_text_from_units(code, std::u16string_view(buffer.data(), units));
}

std::string window_error_lookup(std::uint32_t code) {
  wchar_t* allocated = nullptr;
  const DWORD units = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code,
      LANG_USER_DEFAULT, reinterpret_cast<LPWSTR>(&allocated), 0, nullptr);
  const DWORD lookup_error = GetLastError();
  const UniqueLocalText owner(allocated);
  if (units == 0) return window_lookup_failure_text(code, lookup_error);
  const std::u16string copy(owner.get(), std::find(owner.get(), owner.get() + units, L'\0'));
  return text_from_system_units(copy);
}

}  // namespace dropsum
