// POSIX side of the error texts: errno kinds, and both lookups answered
// from the C library's own descriptions, framed exactly as on Windows.
#include <cerrno>
#include <climits>
#include <cstring>

#include "errors.hpp"

namespace dropsum {
namespace {

// strerrordesc_np is thread-safe and returns null for a code it does not
// know (where strerror says "Unknown error N"); null counts as "no system
// text" and takes the same fallback as ERROR_MR_MID_NOT_FOUND on Windows.
const char* system_text(std::int64_t code) {
  if (code < INT_MIN || code > INT_MAX) return nullptr;
  return strerrordesc_np(static_cast<int>(code));
}

}  // namespace

// No errno says it, and a Windows number would read as "Unknown error 161".
IoError IoError::unresolvable_base_folder() {
  return static_message(ErrorKind::Other, "the base folder cannot be resolved");
}

ErrorKind os_error_kind(std::int32_t code) {
  switch (code) {
    case EPIPE:
      return ErrorKind::BrokenPipe;
    case EINTR:
      return ErrorKind::Interrupted;
    default:
      return ErrorKind::Other;
  }
}

std::string file_error_lookup(std::int32_t code) {
  const char* text = system_text(code);
  if (text == nullptr) return file_lookup_failure_text(code, MESSAGE_NOT_FOUND_ERROR);
  return std::string(trim_file_text_end(text));
}

std::string window_error_lookup(std::uint32_t code) {
  const char* text = system_text(code);
  if (text == nullptr) return window_lookup_failure_text(code, MESSAGE_NOT_FOUND_ERROR);
  return text;
}

}  // namespace dropsum
