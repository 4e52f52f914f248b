// Parsing of the stack-size variable. worker_stack_size() caches for the
// process, so its once-only read is shown by the platform tests instead.
#include "stack_size.hpp"

#include <gtest/gtest.h>

namespace dropsum {
namespace {

constexpr std::uint64_t FOUR_MIB = 4 * 1024 * 1024;
// The documented default, as a number: a changed constant must show here.
constexpr std::uint64_t DEFAULT = 2'097'152;

TEST(ParseStackSize, AcceptsOnlyPlusAndDecimalDigits) {
  struct Case {
    std::optional<std::string_view> text;
    std::uint64_t size;
  };
  const Case cases[] = {
      {"4194304", FOUR_MIB},
      {"+4194304", FOUR_MIB},
      {"0", 0},                                      // left to the system
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},          // largest that fits
      {"18446744073709551616", DEFAULT},  // one past
      {"99999999999999999999999", DEFAULT},
      {"-4194304", DEFAULT},
      {"-0", DEFAULT},
      {" 4194304", DEFAULT},
      {"4194304 ", DEFAULT},
      {"4M", DEFAULT},
      {"0x400000", DEFAULT},
      {"", DEFAULT},
      {"+", DEFAULT},
      {"-", DEFAULT},
      {"++1", DEFAULT},
      {"+-1", DEFAULT},
      {std::string_view("1\0" "2", 3), DEFAULT},
      {"\xef\xbc\x91", DEFAULT},  // fullwidth digit one
      {std::nullopt, DEFAULT},     // not set or unreadable
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_stack_size(c.text), c.size) << "text: " << c.text.value_or("(none)");
  }
}

}  // namespace
}  // namespace dropsum
