// Error values and the frames around system texts, on every platform: the
// two trims, the fallback texts, codes the system has no text for, and the
// fixed messages. System texts themselves are checked by the platform tests.
#include "errors.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <expected>
#include <string>
#include <type_traits>

namespace dropsum {
namespace {

constexpr std::string_view NO_MESSAGE = "(The system cannot format this message error.)";

TEST(TrimFileTextEnd, RemovesOnlySpaceTabLfFfCr) {
  struct Case {
    std::string_view text, trimmed;
  };
  const Case cases[] = {
      {"Access is denied.\r\n", "Access is denied."},
      {"a \t\n\f\r", "a"},
      {"a\v\r\n", "a\v"},                        // vertical tab stops the trim
      {"a\xC2\xA0", "a\xC2\xA0"},                // so does non-ASCII space
      {"one\r\ntwo.\r\n", "one\r\ntwo."},        // inner line break stays
      {" \r\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_file_text_end(c.text), c.trimmed) << c.text;
}

TEST(TrimUnicodeSpaceEnd, RemovesEveryWhiteSpaceCodePoint) {
  const std::string_view white_space[] = {
      "\t",             // U+0009
      "\n",             // U+000A
      "\v",             // U+000B
      "\f",             // U+000C
      "\r",             // U+000D
      " ",              // U+0020
      "\xC2\x85",       // U+0085
      "\xC2\xA0",       // U+00A0
      "\xE1\x9A\x80",   // U+1680
      "\xE2\x80\x80",   // U+2000
      "\xE2\x80\x81",   // U+2001
      "\xE2\x80\x82",   // U+2002
      "\xE2\x80\x83",   // U+2003
      "\xE2\x80\x84",   // U+2004
      "\xE2\x80\x85",   // U+2005
      "\xE2\x80\x86",   // U+2006
      "\xE2\x80\x87",   // U+2007
      "\xE2\x80\x88",   // U+2008
      "\xE2\x80\x89",   // U+2009
      "\xE2\x80\x8A",   // U+200A
      "\xE2\x80\xA8",   // U+2028
      "\xE2\x80\xA9",   // U+2029
      "\xE2\x80\xAF",   // U+202F
      "\xE2\x81\x9F",   // U+205F
      "\xE3\x80\x80",   // U+3000
  };
  for (auto space : white_space) {
    const std::string text = "x." + std::string(space) + " " + std::string(space);
    EXPECT_EQ(trim_unicode_space_end(text), "x.") << text;
  }
  struct Case {
    std::string_view text, trimmed;
  };
  const Case cases[] = {
      {"one\r\ntwo.\r\n", "one\r\ntwo."},                      // inner line break stays
      {"x\xE2\x80\x8B", "x\xE2\x80\x8B"},                      // U+200B is not white space
      {"x\xEF\xBB\xBF", "x\xEF\xBB\xBF"},                      // nor U+FEFF
      {"x\xE1\xA0\x8E", "x\xE1\xA0\x8E"},                      // nor U+180E
      {"x\xE4\x80\x80", "x\xE4\x80\x80"},                      // U+4000 shares U+3000's tail bytes
      {"\xE6\x96\x87\xE3\x80\x80\n", "\xE6\x96\x87"},
      {"\xC2\xA0 ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_space_end(c.text), c.trimmed) << c.text;
}

TEST(FileTextFromUnits, ConvertsStrictlyThenTrims) {
  struct Case {
    std::int32_t code;
    std::u16string units;
    std::string text;
  };
  const Case cases[] = {
      {2, u"File not found.\r\n", "File not found."},
      {2, u"\u6587\u4ef6\U0001F600\v\r\n", "\xE6\x96\x87\xE4\xBB\xB6\xF0\x9F\x98\x80\v"},
      {5, std::u16string{u'a', 0xD800, u'\r', u'\n'}, "OS Error 5 (FormatMessageW() returned invalid UTF-16)"},
      {-5, std::u16string{0xDC00}, "OS Error -5 (FormatMessageW() returned invalid UTF-16)"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_text_from_units(c.code, c.units), c.text);
}

TEST(LookupFailureTexts, FrameBothCodes) {
  EXPECT_EQ(file_lookup_failure_text(INT32_MIN, 317),
            "OS Error -2147483648 (FormatMessageW() returned error 317)");
  EXPECT_EQ(file_lookup_failure_text(7, -1), "OS Error 7 (FormatMessageW() returned error -1)");
  EXPECT_EQ(window_lookup_failure_text(0x12345, MESSAGE_NOT_FOUND_ERROR), NO_MESSAGE);
  EXPECT_EQ(window_lookup_failure_text(0x57, 0x12345),
            "The system failed to format error 0x0057 with error 0x12345.");
  EXPECT_EQ(window_lookup_failure_text(0xFFFFFFFF, 8),
            "The system failed to format error 0xffffffff with error 0x0008.");
}

// Codes without system text on every supported system: the lookup's own
// failure (317) is framed, then the OS-error frame follows.
TEST(IoErrorText, CodeWithoutSystemTextShowsFallbackAndCode) {
  struct Case {
    std::int32_t code;
    std::string text;
  };
  const Case cases[] = {
      {0x2AAAAAAA, "OS Error 715827882 (FormatMessageW() returned error 317) (os error 715827882)"},
      {-1, "OS Error -1 (FormatMessageW() returned error 317) (os error -1)"},
      {INT32_MIN, "OS Error -2147483648 (FormatMessageW() returned error 317) (os error -2147483648)"},
  };
  for (const auto& c : cases) EXPECT_EQ(IoError::from_os_code(c.code).text(), c.text);
}

TEST(WindowErrorText, CodeWithoutSystemTextShowsUnsignedCodeAndFallback) {
  struct Case {
    std::uint32_t code;
    std::string text;
  };
  const Case cases[] = {
      {0x2AAAAAAA, "[715827882] (The system cannot format this message error.)"},
      {0xFFFFFFFF, "[4294967295] (The system cannot format this message error.)"},
      {0x80000000, "[2147483648] (The system cannot format this message error.)"},
  };
  for (const auto& c : cases) EXPECT_EQ(WindowError{c.code}.text(), c.text);
}

TEST(IoErrorText, FixedMessagesStandAlone) {
  const auto not_a_file = IoError::not_a_file();
  EXPECT_EQ(not_a_file.text(), "not a file / 不是文件");
  EXPECT_EQ(not_a_file.kind(), ErrorKind::Other);
  EXPECT_FALSE(not_a_file.os_code());

  const auto nul_path = IoError::path_contains_nul();
  EXPECT_EQ(nul_path.text(), "strings passed to WinAPI cannot contain NULs");
  EXPECT_EQ(nul_path.kind(), ErrorKind::InvalidInput);
  EXPECT_FALSE(nul_path.os_code());

  auto custom = IoError::custom_message(ErrorKind::BrokenPipe, std::string("owned ") + "text");
  const auto moved = std::move(custom);
  EXPECT_EQ(moved.text(), "owned text");
  EXPECT_EQ(moved.kind(), ErrorKind::BrokenPipe);
}

TEST(IoErrorText, OsErrorKeepsItsCode) {
  for (std::int32_t code : {0, 5, -1, INT32_MIN}) EXPECT_EQ(IoError::from_os_code(code).os_code(), code);
}

TEST(MessageErrorText, NamesMessageInHexThenError) {
  struct Case {
    std::uint32_t number;
    std::string prefix;
  };
  const Case cases[] = {
      {0x0233, "WM WM(0x0233) - "},      // drop handler
      {0xBFFF, "WM WM(0xbfff) - "},      // result delivery
      {0x0000, "WM WM(0x0000) - "},
      {0xFFFF, "WM WM(0xffff) - "},
      {0x10000, "WM WM(0x00010000) - "},  // above 0xFFFF: 8 digits
      {0xC0DEFACE, "WM WM(0xc0deface) - "},
  };
  for (const auto& c : cases) {
    const MessageError error(OwnedError(WindowError{0x2AAAAAAA}), WindowMessage{c.number, 1, -1});
    EXPECT_EQ(error.text(), c.prefix + "[715827882] (The system cannot format this message error.)");
  }
}

TEST(MessageErrorText, KeepsWindowErrorAsSource) {
  const MessageError error(OwnedError(WindowError{1400}), WindowMessage{0xBFFF, 2, 3});
  const auto* source = error.source().target<WindowError>();
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->code, 1400u);
  EXPECT_EQ(error.text(), "WM WM(0xbfff) - " + WindowError{1400}.text());
  EXPECT_EQ(error.source().target<IoError>(), nullptr);
}

// Only error values make an OwnedError: std::expected<..., OwnedError> asks
// this of its own types, and a yes for everything makes its constraints
// depend on themselves.
struct TextIsNoString {
  [[nodiscard]] int text() const { return 0; }
};
static_assert(std::is_constructible_v<OwnedError, IoError>);
static_assert(std::is_constructible_v<OwnedError, const WindowError&>);
static_assert(std::is_constructible_v<OwnedError, MessageError>);
static_assert(!std::is_constructible_v<OwnedError, int>);
static_assert(!std::is_constructible_v<OwnedError, std::string>);
static_assert(!std::is_constructible_v<OwnedError, TextIsNoString>);
static_assert(!std::is_constructible_v<OwnedError, std::expected<void, OwnedError>&>);
static_assert(!std::is_constructible_v<OwnedError, const std::expected<int, IoError>&>);
static_assert(!std::is_convertible_v<IoError, OwnedError>);  // explicit only
static_assert(std::is_constructible_v<std::expected<void, OwnedError>, std::unexpected<OwnedError>>);
static_assert(std::is_move_constructible_v<std::expected<void, OwnedError>>);

}  // namespace
}  // namespace dropsum
