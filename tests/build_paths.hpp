// The build names its folders and programs to a test in UTF-8 macros
// (DROPSUM_SOURCE_DIR, DIGEST_TEXT_EXE, ...). A test opens them as paths
// made here: on Windows decoded to UTF-16, as a narrow open would read them
// in the ANSI code page and miss a checkout under a folder it cannot spell.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace dropsum {

inline std::filesystem::path build_path(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace dropsum
