// The name shown for a dropped path: its last ordinary component, or the
// whole path where there is none (roots, shares, "..", verbatim ".").
#pragma once

#include <string>
#include <string_view>

namespace dropsum {

// Windows path grammar, applied to UTF-8 bytes; the result is an exact
// substring of path.
[[nodiscard]] std::string display_name(std::string_view path);

}  // namespace dropsum
