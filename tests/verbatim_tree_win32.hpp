// Test folders removed through "\\?\" paths: fs::remove_all gives up past
// MAX_PATH under mingw and takes "name." for "name" and "con" for the console.
#pragma once

#include <windows.h>

#include <string>

namespace dropsum {

// Depth first; verbatim_dir already begins with "\\?\".
inline void remove_tree(const std::wstring& verbatim_dir) {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((verbatim_dir + L"\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring child = verbatim_dir + L"\\" + name;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        remove_tree(child);
      else
        DeleteFileW(child.c_str());
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }
  RemoveDirectoryW(verbatim_dir.c_str());
}

}  // namespace dropsum
