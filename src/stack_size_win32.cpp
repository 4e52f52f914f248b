// The stack-size variable on Windows: UTF-16 from the environment block,
// decoded strictly so that a lone surrogate counts as unreadable.
#include <windows.h>

#include <algorithm>
#include <string>
#include <utility>

#include "stack_size.hpp"
#include "text.hpp"

namespace dropsum {

std::optional<std::string> read_stack_size_variable() {
  const std::u16string name = utf8_to_utf16(STACK_SIZE_VARIABLE);
  const auto* wide_name = reinterpret_cast<const wchar_t*>(name.c_str());
  std::u16string value;
  // Query the size, then read; repeat if the value grew in between.
  for (DWORD capacity = 0;;) {
    value.resize(capacity);
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(wide_name, reinterpret_cast<wchar_t*>(value.data()), capacity);
    if (length == 0) {
      // 0 with no error is a variable set to the empty text.
      if (GetLastError() != ERROR_SUCCESS) return std::nullopt;
      value.clear();
      break;
    }
    if (length < capacity) {
      value.resize(length);
      break;
    }
    // The size needed, terminating NUL included; always grow, whatever it says.
    capacity = std::max<DWORD>(length, capacity + 1);
  }
  auto text = utf16_to_utf8(value);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace dropsum
