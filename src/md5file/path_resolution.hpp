// A Windows path resolved by its text: separators, ".", ".." and empty
// components and the root count as Win32 counts them, while every name stays
// as it is (trailing dots and spaces, device names). Portable, so that the
// rules are tested natively too; open_path_win32.cpp gives it the base folders.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "errors.hpp"

namespace dropsum {

using BaseFolder = std::expected<std::u16string, IoError>;

// The folders a path that is not absolute starts from, as the system keeps
// them: absolute themselves ("X:\...", "\\server\share\..." or their "\\?\"
// or "\\.\" forms, "\\?\Volume{...}\..."). Each is asked only when the path
// needs it.
struct BaseFolders {
  std::move_only_function<BaseFolder()> current;  // for "name", "\name" and "X:name" on its drive
  std::move_only_function<BaseFolder(char16_t drive)> of_drive;  // for "X:name" on another drive
};

// The "\\?\X:\..." or "\\?\UNC\server\share\..." form of the path; a device
// path spelled with forward slashes ("//./", "//?/") becomes "\\.\..." or
// "\\?\..." resolved the same way. Passed as it is: a "\\?\", "\\.\" or
// "\??\" (NT) path, an empty one, and one of two leading separators without
// both a server and a share ("\\", "\\?", "\\server\"). A base folder that
// is none of the absolute forms above fails with unresolvable_base_folder().
[[nodiscard]] std::expected<std::u16string, IoError> resolve_verbatim_path(std::u16string_view path,
                                                                           BaseFolders& base);

}  // namespace dropsum
