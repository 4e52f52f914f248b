// The path CreateFileW gets for a file to digest, shared by the Windows file
// and its tests.
#pragma once

#include <expected>
#include <string>

#include "errors.hpp"

namespace dropsum {

// The "\\?\" or "\\?\UNC\" form, so that no name is changed (no trailing dot
// or space lost, no device opened for "con" or "nul.txt") and MAX_PATH does
// not limit it. Every path is resolved by its text (path_resolution.hpp):
// separators, ".", ".." and the root as Win32 resolves them, against the
// current directory or the drive's, but with its names as they are. A
// "\\?\", device ("\\.\") or NT ("\??\") path is kept as it is, and so is
// one that begins with two separators but names no server and share ("\\",
// "\\?", "\\server\").
[[nodiscard]] std::expected<std::u16string, IoError> verbatim_open_path(const std::u16string& path);

}  // namespace dropsum
