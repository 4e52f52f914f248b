// Text helpers shared by every caller: strict UTF-16 decoding, UTF-8 to
// UTF-16 for system calls, and the number formats used in error texts.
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

// The window layer's conversion: units up to the first NUL (or the end),
// and "PARSING ERROR: invalid utf-16: lone surrogate found" instead of any
// part of a text that holds an unpaired surrogate.
[[nodiscard]] std::string wide_text(std::u16string_view units);

inline constexpr std::string_view LONE_SURROGATE_TEXT =
    "PARSING ERROR: invalid utf-16: lone surrogate found";

// UTF-8 to UTF-16. The program's own texts are valid UTF-8; an invalid byte
// becomes U+FFFD rather than failing.
[[nodiscard]] std::u16string utf8_to_utf16(std::string_view text);

// "0x" and lowercase hex digits, zero-padded to at least min_digits.
[[nodiscard]] std::string hex_padded(std::uint64_t value, int min_digits);

}  // namespace dropsum
