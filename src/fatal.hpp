// Fatal stop: for what cannot fail and did. One report line on the standard
// error stream, then the process ends at once (fail-fast code 7 on Windows).
#pragma once

#include <string_view>

namespace dropsum {

// FAST_FAIL_FATAL_APP_EXIT, the code Windows reports for the fail-fast.
inline constexpr unsigned FAIL_FAST_CODE = 7;

[[noreturn]] void fatal_stop(std::string_view report);

}  // namespace dropsum
