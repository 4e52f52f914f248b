// Stack reservation of digest workers: the variable's text parsed strictly,
// worked out once and kept for the rest of the process.
#include "stack_size.hpp"

#include <charconv>

namespace dropsum {

std::uint64_t parse_stack_size(std::optional<std::string_view> text) {
  if (!text) return DEFAULT_WORKER_STACK_SIZE;
  std::string_view digits = *text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // For an unsigned type from_chars takes no sign, blank or base prefix,
  // needs at least one digit and reports overflow.
  std::uint64_t value = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, value, 10);
  if (error != std::errc{} || stop != end) return DEFAULT_WORKER_STACK_SIZE;
  return value;
}

std::uint64_t worker_stack_size() {
  static const std::uint64_t size = parse_stack_size(read_stack_size_variable());
  return size;
}

}  // namespace dropsum
