// The stack-size variable on POSIX systems, where the environment is bytes.
#include <cstdlib>

#include "stack_size.hpp"

namespace dropsum {

std::optional<std::string> read_stack_size_variable() {
  const char* value = std::getenv(STACK_SIZE_VARIABLE);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace dropsum
