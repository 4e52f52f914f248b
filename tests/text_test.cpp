// Strict UTF-16 decoding, UTF-8 encoding, WTF-8 round trips and padded hex.
#include "text.hpp"

#include <gtest/gtest.h>

namespace dropsum {
namespace {

TEST(Utf16ToUtf8, DecodesStrictly) {
  struct Case {
    std::u16string units;
    std::optional<std::string> utf8;  // nullopt: lone surrogate
  };
  const Case cases[] = {
      {u"", ""},
      {u"abc", "abc"},
      {u"\u00e9\u6587", "\xc3\xa9\xe6\x96\x87"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"},         // pair joins into one character
      {std::u16string{u'a', 0xD800}, std::nullopt},  // high at the end
      {std::u16string{0xDC00, u'a'}, std::nullopt},  // low first
      {std::u16string{0xD800, u'a'}, std::nullopt},  // high before a plain unit
      {std::u16string{u'a', 0, u'b'}, std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    auto result = utf16_to_utf8(c.units);
    if (c.utf8) {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(*result, *c.utf8);
    } else {
      EXPECT_FALSE(result.has_value());
    }
  }
  // A view that ends between the two units of a pair ends on a lone high
  // one: the unit after the view is never read.
  const std::u16string_view cut = std::u16string_view(u"\U0001F600").substr(0, 1);
  EXPECT_FALSE(utf16_to_utf8(cut).has_value());
  EXPECT_EQ(utf16_to_wtf8(cut), "\xed\xa0\xbd");
}

TEST(TextFromSystemUnits, StopsAtNulAndReplacesBrokenText) {
  EXPECT_EQ(text_from_system_units(std::u16string{u'a', u'b', 0, 0xD800}), "ab");
  EXPECT_EQ(text_from_system_units(std::u16string{u'a', 0xDFFF}),
            "PARSING ERROR: invalid utf-16: lone surrogate found");
}

TEST(Utf8ToUtf16, RoundTripsAndReplacesInvalidBytes) {
  const std::string text = "Z:\\tmp\\\xe6\x96\x87\xe4\xbb\xb6 \xf0\x9f\x98\x80.txt";
  EXPECT_EQ(utf16_to_utf8(utf8_to_utf16(text)).value(), text);
  EXPECT_EQ(utf8_to_utf16("a\xff" "b"), u"a\uFFFDb");
  EXPECT_EQ(utf8_to_utf16("\xed\xa0\x80"), u"\uFFFD");  // encoded surrogate
}

TEST(Wtf8, RoundTripsEveryUnitAndMatchesStrictUtf8OnValidText) {
  struct Case {
    const char* name;
    std::u16string units;
    std::string wtf8;
    bool valid_utf16;  // then strict UTF-8 gives the same bytes
  };
  const Case cases[] = {
      {"empty", u"", "", true},
      {"ASCII", u"Z:\\tmp\\a.txt", "Z:\\tmp\\a.txt", true},
      {"two and three bytes", u"\u00e9\u6587\uFFFF", "\xc3\xa9\xe6\x96\x87\xef\xbf\xbf", true},
      {"pairs join into four bytes", u"\U0001F600\U0010FFFF", "\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf", true},
      {"NUL kept", std::u16string{u'a', 0, u'b'}, std::string("a\0b", 3), true},
      {"lone high", std::u16string{u'a', 0xD800, u'b'}, "a\xed\xa0\x80" "b", false},
      {"lone low", std::u16string{0xDC00, u'a'}, "\xed\xb0\x80" "a", false},
      {"high at the end", std::u16string{u'a', 0xDBFF}, "a\xed\xaf\xbf", false},
      {"low before high is two lone units", std::u16string{0xDFFF, 0xD800}, "\xed\xbf\xbf\xed\xa0\x80", false},
      {"high before a pair", std::u16string{0xD800, 0xD83D, 0xDE00}, "\xed\xa0\x80\xf0\x9f\x98\x80", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf16_to_wtf8(c.units), c.wtf8);
    EXPECT_EQ(wtf8_to_utf16(c.wtf8), c.units);
    const auto strict = utf16_to_utf8(c.units);
    EXPECT_EQ(strict.has_value(), c.valid_utf16);
    if (strict) {
      EXPECT_EQ(*strict, c.wtf8);
    }
  }
}

TEST(Wtf8, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(wtf8_to_utf16("a\xff" "b"), u"a\uFFFDb");
  EXPECT_EQ(wtf8_to_utf16("\xc0\x80"), u"\uFFFD");  // overlong NUL
  EXPECT_EQ(wtf8_to_utf16("\xed\xa0"), u"\uFFFD");  // cut short
  EXPECT_EQ(wtf8_to_utf16("\xf4\x90\x80\x80"), u"\uFFFD");  // past U+10FFFF
}

// Every conversion at the edges of each sequence length and of the surrogate
// range. A valid row holds in all four directions; a lone surrogate has WTF-8
// bytes only; invalid UTF-8 decodes to the given units either way, and a
// sequence cut short by a byte that continues nothing gives U+FFFD and then
// that byte.
TEST(Conversions, BoundariesOfEverySequenceLength) {
  enum class Kind { VALID, LONE_SURROGATE, INVALID_UTF8 };
  struct Case {
    std::u16string units;
    std::string bytes;
    Kind kind;
  };
  const Case cases[] = {
      {u"\u007F", "\x7f", Kind::VALID},
      {u"\u0080", "\xc2\x80", Kind::VALID},
      {u"\u07FF", "\xdf\xbf", Kind::VALID},
      {u"\u0800", "\xe0\xa0\x80", Kind::VALID},
      {u"\uD7FF", "\xed\x9f\xbf", Kind::VALID},
      {u"\uE000", "\xee\x80\x80", Kind::VALID},
      {u"\uFFFF", "\xef\xbf\xbf", Kind::VALID},
      {u"\U00010000", "\xf0\x90\x80\x80", Kind::VALID},
      {u"\U0010FFFF", "\xf4\x8f\xbf\xbf", Kind::VALID},
      {std::u16string{0xD800}, "\xed\xa0\x80", Kind::LONE_SURROGATE},
      {std::u16string{0xDBFF}, "\xed\xaf\xbf", Kind::LONE_SURROGATE},
      {std::u16string{0xDC00}, "\xed\xb0\x80", Kind::LONE_SURROGATE},
      {std::u16string{0xDFFF}, "\xed\xbf\xbf", Kind::LONE_SURROGATE},
      {u"\uFFFD", "\xc1\xbf", Kind::INVALID_UTF8},                  // U+007F overlong
      {u"\uFFFD", "\xe0\x9f\xbf", Kind::INVALID_UTF8},              // U+07FF overlong
      {u"\uFFFD", "\xf0\x8f\xbf\xbf", Kind::INVALID_UTF8},          // U+FFFF overlong
      {u"\uFFFD", "\xf4\x90\x80\x80", Kind::INVALID_UTF8},          // past U+10FFFF
      {u"\uFFFD\uFFFD\uFFFD", "\xf8\x88\x80", Kind::INVALID_UTF8},    // no five-byte form: each byte alone
      {u"\uFFFDA", "\xc3" "A", Kind::INVALID_UTF8},
      {u"\uFFFDA", "\xe6\x96" "A", Kind::INVALID_UTF8},
      {u"\uFFFDA", "\xf0\x9f\x98" "A", Kind::INVALID_UTF8},
      {u"\uFFFD\u00e9", "\xe6\xc3\xa9", Kind::INVALID_UTF8},         // a new lead byte starts over
      {u"\uFFFD", "\xf0\x9f\x98", Kind::INVALID_UTF8},              // cut short by the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    switch (c.kind) {
      case Kind::VALID:
        EXPECT_EQ(utf16_to_utf8(c.units), c.bytes);
        EXPECT_EQ(utf8_to_utf16(c.bytes), c.units);
        EXPECT_EQ(utf16_to_wtf8(c.units), c.bytes);
        EXPECT_EQ(wtf8_to_utf16(c.bytes), c.units);
        break;
      case Kind::LONE_SURROGATE:
        EXPECT_FALSE(utf16_to_utf8(c.units).has_value());
        EXPECT_EQ(utf8_to_utf16(c.bytes), u"\uFFFD");
        EXPECT_EQ(utf16_to_wtf8(c.units), c.bytes);
        EXPECT_EQ(wtf8_to_utf16(c.bytes), c.units);
        break;
      case Kind::INVALID_UTF8:
        EXPECT_EQ(utf8_to_utf16(c.bytes), c.units);
        EXPECT_EQ(wtf8_to_utf16(c.bytes), c.units);
        break;
    }
  }
}

TEST(HexPadded, PadsToMinimumAndKeepsLongValues) {
  EXPECT_EQ(hex_padded(0x57, 4), "0x0057");
  EXPECT_EQ(hex_padded(0x233, 4), "0x0233");
  EXPECT_EQ(hex_padded(0xBFFF, 4), "0xbfff");
  EXPECT_EQ(hex_padded(0x12345, 4), "0x12345");
  EXPECT_EQ(hex_padded(0, 8), "0x00000000");
  EXPECT_EQ(hex_padded(0xC0000011, 8), "0xc0000011");
}

}  // namespace
}  // namespace dropsum
