// The build names its folders and programs to a test in UTF-8 macros
// (DROPSUM_SOURCE_DIR, DIGEST_TEXT_EXE, ...). A test that opens a file under
// one through the C++ library makes its path here, portably: on Windows
// decoded to UTF-16, as a narrow open would read it in the ANSI code page
// and miss a checkout under a folder it cannot spell. (A program a Windows
// test starts goes to CreateProcessW as wide text, L"" MACRO.)
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace dropsum {

inline std::filesystem::path build_path(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace dropsum
