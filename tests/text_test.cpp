// Strict UTF-16 decoding, UTF-8 encoding and padded hex.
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
}

TEST(WideText, StopsAtNulAndReplacesBrokenText) {
  EXPECT_EQ(wide_text(std::u16string{u'a', u'b', 0, 0xD800}), "ab");
  EXPECT_EQ(wide_text(std::u16string{u'a', 0xDFFF}), "PARSING ERROR: invalid utf-16: lone surrogate found");
}

TEST(Utf8ToUtf16, RoundTripsAndReplacesInvalidBytes) {
  const std::string text = "Z:\\tmp\\\xe6\x96\x87\xe4\xbb\xb6 \xf0\x9f\x98\x80.txt";
  EXPECT_EQ(utf16_to_utf8(utf8_to_utf16(text)).value(), text);
  EXPECT_EQ(utf8_to_utf16("a\xff" "b"), u"a\uFFFDb");
  EXPECT_EQ(utf8_to_utf16("\xed\xa0\x80"), u"\uFFFD");  // encoded surrogate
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
