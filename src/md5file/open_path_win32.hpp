// The path CreateFileW gets for a file to digest, shared by the Windows file
// and its tests.
#pragma once

#include <expected>
#include <string>

#include "errors.hpp"

namespace dropsum {

// The "\\?\" or "\\?\UNC\" form, so that no name is changed (no trailing dot
// or space lost, no device opened for "con" or "nul.txt") and MAX_PATH does
// not limit it. A path that is not canonical (forward slashes, "." or ".."
// components, doubled separators, relative, rooted or drive-relative) is
// resolved by its text as Win32 would resolve it, against the current
// directory or the drive's, but with its names as they are. A "\\?\" or
// device ("\\.\") path is kept as it is, and so is one that begins with two
// separators but names no server and share ("\\", "\\?", "\\server\").
[[nodiscard]] std::expected<std::u16string, IoError> verbatim_open_path(const std::u16string& path);

}  // namespace dropsum
