// Text helpers: strict UTF-16 decoding, UTF-8 and WTF-8 to UTF-16, padded hex.
#include "text.hpp"

namespace dropsum {
namespace {

// Converts between UTF-16 and UTF-8 one code point at a time: surrogate pairs are joined before
// bytes are written, and decoded code points above U+FFFF are split again. Both decoding
// directions come in two forms, which differ in how they treat a surrogate without its partner.
// The hex formatter stands apart from these and shares nothing with them.
bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Expects a checked pair; each half carries ten bits. D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
// U+1F600.
char32_t joined_pair(char16_t high, char16_t low) {
  return 0x10000 + ((char32_t{high} - 0xD800) << 10) + (char32_t{low} - 0xDC00);
}

// Does not reject surrogates: they take the three-byte branch, which utf16_to_wtf8 relies on,
// while utf16_to_utf8 filters them out first.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void append_utf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    // Twenty bits remain for values up to U+10FFFF, ten for each half; next_code_point returns
    // nothing larger.
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 | (c >> 10));
    out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
  }
}

enum class Surrogates { REPLACED, KEPT };

// Decodes one UTF-8 sequence at text[i], advancing i; U+FFFD for a
// malformed or overlong sequence, and for an encoded surrogate unless kept.
char32_t next_code_point(std::string_view text, std::size_t& i, Surrogates surrogates) {
  constexpr char32_t REPLACEMENT = 0xFFFD;
  const auto lead = static_cast<unsigned char>(text[i++]);
  if (lead < 0x80) return lead;
  int extra = 0;
  char32_t c = 0;
  // The smallest value that needs this length. C0 80 decodes to 0, below 0x80, and is rejected as
  // overlong.
  char32_t min = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, c = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, c = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, c = lead & 0x07, min = 0x10000;
  } else {
    return REPLACEMENT;
  }
  for (int k = 0; k < extra; ++k) {
    // The byte that breaks the sequence is not consumed, so the next call starts on it: E2 41
    // gives U+FFFD, then "A".
    if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return REPLACEMENT;
    c = (c << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
  }
  if (c < min || c > 0x10FFFF) return REPLACEMENT;
  if (c >= 0xD800 && c <= 0xDFFF && surrogates == Surrogates::REPLACED) return REPLACEMENT;
  return c;
}

std::u16string decode_utf8(std::string_view text, Surrogates surrogates) {
  std::u16string out;
  // Enough without regrowth: no sequence yields more units than it has bytes, and a malformed one
  // yields a single unit.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) append_utf16(out, next_code_point(text, i, surrogates));
  return out;
}

}  // namespace

std::expected<std::string, LoneSurrogate> utf16_to_utf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (is_high_surrogate(unit)) {
      if (i + 1 >= units.size() || !is_low_surrogate(units[i + 1])) return std::unexpected(LoneSurrogate{});
      append_utf8(out, joined_pair(unit, units[++i]));
    } else if (is_low_surrogate(unit)) {
      return std::unexpected(LoneSurrogate{});
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

std::string text_from_system_units(std::u16string_view units) {
  // Cut before decoding, so a lone surrogate behind the first NUL cannot spoil the text.
  const auto nul = units.find(u'\0');
  if (nul != std::u16string_view::npos) units = units.substr(0, nul);
  auto text = utf16_to_utf8(units);
  return text ? std::move(*text) : std::string(LONE_SURROGATE_TEXT);
}

std::u16string utf8_to_utf16(std::string_view text) { return decode_utf8(text, Surrogates::REPLACED); }

// Cannot fail, and wtf8_to_utf16 restores the same units, since every adjacent high and low pair
// is joined here.
std::string utf16_to_wtf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (is_high_surrogate(unit) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
      append_utf8(out, joined_pair(unit, units[++i]));
    } else {
      append_utf8(out, unit);  // a lone surrogate too: three bytes like any unit of its range
    }
  }
  return out;
}

std::u16string wtf8_to_utf16(std::string_view text) { return decode_utf8(text, Surrogates::KEPT); }

std::string hex_padded(std::uint64_t value, int min_digits) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string digits;
  // Runs at least once, so zero still gets a digit.
  do {
    digits.insert(digits.begin(), DIGITS[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  // The width excludes the prefix and never truncates: 0x1F with min_digits 4 gives "0x001f".
  if (static_cast<int>(digits.size()) < min_digits) digits.insert(0, min_digits - digits.size(), '0');
  return "0x" + digits;
}

}  // namespace dropsum
