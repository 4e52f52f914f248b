// Error values and the frames around their system texts: the parts that
// are the same on every platform. The lookups themselves live in the
// platform twins.
#include "errors.hpp"

#include <algorithm>
#include <iterator>

#include "text.hpp"

namespace dropsum {
namespace {

// String literals live as long as the program, which static_message needs because it keeps only
// the pointer; NOT_A_FILE_TEXT goes through custom_message and is copied into a string instead.
constexpr const char* NOT_A_FILE_TEXT = "not a file / 不是文件";
constexpr const char* PATH_CONTAINS_NUL_TEXT = "strings passed to WinAPI cannot contain NULs";
constexpr const char* NO_MESSAGE_TEXT = "(The system cannot format this message error.)";

constexpr std::string_view FILE_TEXT_TRAILING_SPACE = " \t\n\f\r";

// UTF-8 of every white-space code point. UTF-8 is self-synchronising, so in
// valid text a matching suffix is always one whole code point.
constexpr std::string_view UNICODE_WHITE_SPACE[] = {
    "\t", "\n", "\v", "\f", "\r", " ",
    "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",  // U+0085, U+00A0, U+1680
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",  // U+2000..U+200A
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",  // U+2028, U+2029, U+202F
    "\xE2\x81\x9F", "\xE3\x80\x80",                // U+205F, U+3000
};

// Inherits the call operators of all its lambdas, so std::visit picks one by the type the variant
// holds. A variant alternative that no lambda accepts does not compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

IoError IoError::from_os_code(std::int32_t code) { return IoError(code); }

IoError IoError::static_message(ErrorKind kind, const char* message) {
  return IoError(StaticMessage{kind, message});
}

IoError IoError::custom_message(ErrorKind kind, std::string message) {
  return IoError(CustomMessage{kind, std::move(message)});
}

IoError IoError::not_a_file() { return custom_message(ErrorKind::Other, NOT_A_FILE_TEXT); }

IoError IoError::path_contains_nul() {
  return static_message(ErrorKind::InvalidInput, PATH_CONTAINS_NUL_TEXT);
}

ErrorKind IoError::kind() const {
  return std::visit(Overloaded{
                        [](std::int32_t code) { return os_error_kind(code); },
                        [](const StaticMessage& m) { return m.kind; },
                        [](const CustomMessage& m) { return m.kind; },
                    },
                    form_);
}

// Zero is returned like any other code; only the two message forms give nullopt.
std::optional<std::int32_t> IoError::os_code() const {
  if (const auto* code = std::get_if<std::int32_t>(&form_)) return *code;
  return std::nullopt;
}

std::string IoError::text() const {
  return std::visit(Overloaded{
                        [](std::int32_t code) {
                          // The suffix also follows a fallback text: code 5 whose lookup failed
                          // with 317 reads "OS Error 5 (FormatMessageW() returned error 317) (os
                          // error 5)".
                          return file_error_lookup(code) + " (os error " + std::to_string(code) + ")";
                        },
                        [](const StaticMessage& m) { return std::string(m.message); },
                        [](const CustomMessage& m) { return m.message; },
                    },
                    form_);
}

std::string WindowError::text() const {
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on
  // "literal" + std::string&&.
  std::string text = "[";
  text += std::to_string(code);
  text += "] ";
  // The trimmed view points into the temporary string from the lookup, which lives until the end
  // of this statement; keeping the view in a variable would leave it dangling.
  text += trim_unicode_space_end(window_error_lookup(code));
  return text;
}

std::string MessageError::text() const {
  // Message 0x0233 is padded to 4 digits, 0x10000 to 8.
  const int digits = message_.number <= 0xFFFF ? 4 : 8;
  return "WM WM(" + hex_padded(message_.number, digits) + ") - " + error_.text();
}

std::string_view trim_file_text_end(std::string_view text) {
  const auto kept = text.find_last_not_of(FILE_TEXT_TRAILING_SPACE);
  // For "ab \n" kept is 1, so two bytes stay. Empty or all-space text has no byte to keep and
  // gives an empty view.
  return text.substr(0, kept == std::string_view::npos ? 0 : kept + 1);
}

std::string_view trim_unicode_space_end(std::string_view text) {
  // Each pass drops one code point: "x", U+00A0, LF loses one byte, then two, and leaves "x". The
  // loop ends because no table entry is empty, so an emptied text matches none.
  for (;;) {
    const auto space = std::ranges::find_if(UNICODE_WHITE_SPACE,
                                            [text](std::string_view s) { return text.ends_with(s); });
    if (space == std::end(UNICODE_WHITE_SPACE)) return text;
    text.remove_suffix(space->size());
  }
}

std::string file_text_from_units(std::int32_t code, std::u16string_view units) {
  auto text = utf16_to_utf8(units);
  if (!text) return "OS Error " + std::to_string(code) + " (FormatMessageW() returned invalid UTF-16)";
  // The trim only cuts at the end, so its length is enough to shorten the string in place.
  text->resize(trim_file_text_end(*text).size());
  // *text is not a plain local variable, so without the move the string would be copied.
  return std::move(*text);
}

// The POSIX lookup also comes here, passing 317 when the C library has no description, so the
// wording is the same there.
std::string file_lookup_failure_text(std::int32_t code, std::int32_t lookup_error) {
  return "OS Error " + std::to_string(code) + " (FormatMessageW() returned error " +
         std::to_string(lookup_error) + ")";
}

std::string window_lookup_failure_text(std::uint32_t code, std::uint32_t lookup_error) {
  // This sentence leaves the code out; WindowError::text still shows it in front, in brackets.
  if (lookup_error == MESSAGE_NOT_FOUND_ERROR) return NO_MESSAGE_TEXT;
  return "The system failed to format error " + hex_padded(code, 4) + " with error " +
         hex_padded(lookup_error, 4) + ".";
}

}  // namespace dropsum
