// Stack reservation of digest worker threads, from DROPSUM_THREAD_STACK_SIZE.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dropsum {

inline constexpr std::uint64_t DEFAULT_WORKER_STACK_SIZE = 2 * 1024 * 1024;
inline constexpr const char* STACK_SIZE_VARIABLE = "DROPSUM_THREAD_STACK_SIZE";

// The variable's text (nullopt: not set, unreadable or not valid Unicode)
// turned into a size: "+"? then decimal digits only, fitting 64 bits;
// anything else gives the default.
[[nodiscard]] std::uint64_t parse_stack_size(std::optional<std::string_view> text);

// Worked out at the first call and kept for the rest of the process.
// Window thread only.
[[nodiscard]] std::uint64_t worker_stack_size();

// Platform part: the variable's text (stack_size_win32.cpp / _posix.cpp).
[[nodiscard]] std::optional<std::string> read_stack_size_variable();

}  // namespace dropsum
