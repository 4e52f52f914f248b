// Error texts against the running system's own FormatMessageW results, so
// they hold under any Windows language and under Wine.
#include <windows.h>

#include <gtest/gtest.h>

#include <climits>

#include "errors.hpp"
#include "text.hpp"
#include "unique_handle_win32.hpp"

namespace dropsum {
namespace {

// The system's text for code, with the given language, or nullopt if the
// system reports 317 (no text).
std::optional<std::string> system_text(DWORD code, DWORD language) {
  wchar_t* buffer = nullptr;
  const DWORD units = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, code, language, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  const DWORD error = GetLastError();
  const UniqueLocalText owner(buffer);
  if (units == 0) {
    EXPECT_EQ(error, 317u) << "code " << code;
    return std::nullopt;
  }
  const std::u16string copy(buffer, buffer + units);
  return utf16_to_utf8(copy).value();
}

// Text without its final CR LF, which every tested code's text ends in.
std::string without_crlf(std::string text) {
  EXPECT_TRUE(text.ends_with(".\r\n")) << text;
  text.resize(text.size() - 2);
  return text;
}

TEST(IoErrorTextWin32, SystemTextLosesCrLfThenCode) {
  // 107 and 193 have texts with an insert ("%1") under Wine, 193 under
  // Windows: the lookup takes them as written.
  for (DWORD code : {0u, 2u, 5u, 109u, 107u, 193u}) {
    const auto text = system_text(code, 0);
    ASSERT_TRUE(text);
    EXPECT_EQ(IoError::from_os_code(static_cast<std::int32_t>(code)).text(),
              without_crlf(*text) + " (os error " + std::to_string(code) + ")");
  }
}

// It reads exactly as the system's error 161 does.
TEST(IoErrorTextWin32, UnresolvableBaseFolderIsBadPathname) {
  const auto text = system_text(ERROR_BAD_PATHNAME, 0);
  ASSERT_TRUE(text);
  const IoError error = IoError::unresolvable_base_folder();
  EXPECT_EQ(error.text(), without_crlf(*text) + " (os error 161)");
  EXPECT_EQ(error.os_code(), 161);
  EXPECT_EQ(error.kind(), ErrorKind::Other);
}

TEST(WindowErrorTextWin32, SystemTextWithoutTrailingSpace) {
  for (DWORD code : {0u, 5u, 1400u, 107u, 193u}) {  // with inserts, as above
    const auto text = system_text(code, LANG_USER_DEFAULT);
    ASSERT_TRUE(text);
    const std::string expected = std::string("[").append(std::to_string(code)).append("] ");
    EXPECT_EQ(WindowError{code}.text(), expected + without_crlf(*text));
  }
}

TEST(MessageErrorTextWin32, FailedDeliveryNamesMessageAndSystemText) {
  const auto text = system_text(ERROR_INVALID_WINDOW_HANDLE, LANG_USER_DEFAULT);
  ASSERT_TRUE(text);
  const MessageError error(OwnedError(WindowError{ERROR_INVALID_WINDOW_HANDLE}), WindowMessage{0xBFFF, 0, 0});
  EXPECT_EQ(error.text(), "WM WM(0xbfff) - [1400] " + without_crlf(*text));
}

// The portable tests expect the 317 fallback for these codes; make sure the
// system agrees that they have no text.
TEST(LookupWin32, CodesWithoutTextReport317) {
  for (DWORD code : {0x2AAAAAAAu, 0xFFFFFFFFu, 0x80000000u}) {
    EXPECT_FALSE(system_text(code, 0));
    EXPECT_FALSE(system_text(code, LANG_USER_DEFAULT));
  }
}

TEST(OsErrorKindWin32, BrokenPipeCodes) {
  struct Case {
    std::int32_t code;
    ErrorKind kind;
  };
  const Case cases[] = {
      {ERROR_BROKEN_PIPE, ErrorKind::BrokenPipe},   // 109
      {ERROR_NO_DATA, ErrorKind::BrokenPipe},       // 232
      {WSAESHUTDOWN, ErrorKind::BrokenPipe},        // 10058
      {0, ErrorKind::Other},
      {ERROR_ACCESS_DENIED, ErrorKind::Other},
      {ERROR_BAD_PIPE, ErrorKind::Other},           // 230, a neighbour
      {10004, ErrorKind::Other},                    // WSAEINTR is not retried here
      {-ERROR_BROKEN_PIPE, ErrorKind::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(IoError::from_os_code(c.code).kind(), c.kind) << c.code;
}

}  // namespace
}  // namespace dropsum
