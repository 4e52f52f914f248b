// Fatal stop: for what cannot fail and did. One report line on the standard
// error stream, then the process ends at once (fail-fast code 7 on Windows).
#pragma once

#include <string_view>

namespace dropsum {

inline constexpr unsigned FAST_FAIL_FATAL_APP_EXIT = 7;

[[noreturn]] void fatal_stop(std::string_view report);

}  // namespace dropsum
