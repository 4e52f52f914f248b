// The path CreateFileW gets for a file to digest, shared by the Windows file
// and its tests.
#pragma once

#include <expected>
#include <string>

#include "errors.hpp"

namespace dropsum {

// The "\\?\" or "\\?\UNC\" form, so that the name is not normalised (no
// trailing dot or space lost, no device opened for "nul.txt") and MAX_PATH
// does not limit it. Only a path not canonical already (forward slashes,
// "." or ".." components, doubled separators, relative or drive-relative)
// is made absolute and normalised first. A "\\?\" or device ("\\.\") path
// is kept as it is.
[[nodiscard]] std::expected<std::u16string, IoError> verbatim_open_path(const std::u16string& path);

}  // namespace dropsum
