// Text helpers shared by every caller: strict UTF-16 decoding, UTF-8 to
// UTF-16 for system calls, WTF-8 for paths that must keep every UTF-16 unit,
// and the number formats used in error texts.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace dropsum {

// An unpaired surrogate was found; nothing of the text is kept.
struct LoneSurrogate {};

// Strict UTF-16 to UTF-8: surrogate pairs join, an unpaired one fails the
// whole conversion. NUL units are converted like any other unit.
[[nodiscard]] std::expected<std::string, LoneSurrogate> utf16_to_utf8(std::u16string_view units);

// UTF-8 of a text the system gave as UTF-16: units up to the first NUL (or
// the end), and "PARSING ERROR: invalid utf-16: lone surrogate found" instead
// of any part of a text that holds an unpaired surrogate.
[[nodiscard]] std::string text_from_system_units(std::u16string_view units);

inline constexpr std::string_view LONE_SURROGATE_TEXT =
    "PARSING ERROR: invalid utf-16: lone surrogate found";

// UTF-8 to UTF-16. The program's own texts are valid UTF-8; an invalid byte
// becomes U+FFFD rather than failing.
[[nodiscard]] std::u16string utf8_to_utf16(std::string_view text);

// WTF-8: UTF-8 extended so that an unpaired surrogate is encoded like any
// other code point (three bytes, ED A0 80 to ED BF BF). A file name may hold
// one, and such a path must still reach the file system unit for unit.
// Valid UTF-16 gives exactly its UTF-8; NUL units are kept.
[[nodiscard]] std::string utf16_to_wtf8(std::u16string_view units);

// The inverse of utf16_to_wtf8: encoded surrogates become single units again;
// any other invalid byte becomes U+FFFD, as in utf8_to_utf16.
[[nodiscard]] std::u16string wtf8_to_utf16(std::string_view text);

// "0x" and lowercase hex digits, zero-padded to at least min_digits.
[[nodiscard]] std::string hex_padded(std::uint64_t value, int min_digits);

}  // namespace dropsum
