// Parsing of the stack-size variable. worker_stack_size() caches for the
// process, so its once-only read is shown by the platform tests instead.
#include "stack_size.hpp"

#include <gtest/gtest.h>

namespace dropsum {
namespace {

constexpr std::uint64_t FOUR_MIB = 4 * 1024 * 1024;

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
      {"18446744073709551616", DEFAULT_WORKER_STACK_SIZE},  // one past
      {"99999999999999999999999", DEFAULT_WORKER_STACK_SIZE},
      {"-4194304", DEFAULT_WORKER_STACK_SIZE},
      {"-0", DEFAULT_WORKER_STACK_SIZE},
      {" 4194304", DEFAULT_WORKER_STACK_SIZE},
      {"4194304 ", DEFAULT_WORKER_STACK_SIZE},
      {"4M", DEFAULT_WORKER_STACK_SIZE},
      {"0x400000", DEFAULT_WORKER_STACK_SIZE},
      {"", DEFAULT_WORKER_STACK_SIZE},
      {"+", DEFAULT_WORKER_STACK_SIZE},
      {"-", DEFAULT_WORKER_STACK_SIZE},
      {"++1", DEFAULT_WORKER_STACK_SIZE},
      {"+-1", DEFAULT_WORKER_STACK_SIZE},
      {std::string_view("1\0" "2", 3), DEFAULT_WORKER_STACK_SIZE},
      {"\xef\xbc\x91", DEFAULT_WORKER_STACK_SIZE},  // fullwidth digit one
      {std::nullopt, DEFAULT_WORKER_STACK_SIZE},     // not set or unreadable
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_stack_size(c.text), c.size) << "text: " << c.text.value_or("(none)");
  }
}

}  // namespace
}  // namespace dropsum
