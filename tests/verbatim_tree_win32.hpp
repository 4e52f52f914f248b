// Test folders for names that Win32 path rules would change: removed through
// "\\?\" paths (fs::remove_all gives up past MAX_PATH under mingw and takes
// "name." for "name" and "con" for the console), look-alike files and the
// ways to spell them, and a network share of the test's own.
#pragma once

#include <windows.h>

#include <algorithm>
#include <expected>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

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

// Files that Win32 path rules would take one for another (or for the
// console); each test file holds its own name.
inline const std::vector<std::string> LOOK_ALIKE_NAMES{"a", "a.", "b", "b ", "con"};

// Each look-alike holding its own name, in a folder given by its "\\?\" path.
inline void write_look_alikes(const std::wstring& verbatim_folder) {
  for (const std::string& name : LOOK_ALIKE_NAMES)
    std::ofstream(std::filesystem::path(verbatim_folder + L"\\" + std::wstring(name.begin(), name.end())),
                  std::ios::binary)
        << name;
}

struct Spelling {
  std::string path;
  std::string name;  // the look-alike it must reach
};

// Ways to spell the look-alikes in folder ("X:\dir" or "\\server\share\dir",
// no separator at the end); the relative ones are relative to folder as the
// current directory.
inline std::vector<Spelling> look_alike_spellings(const std::string& folder) {
  std::string slashed = folder;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  const std::string leaf = folder.substr(folder.rfind('\\') + 1);
  // "\dir" for "X:\dir", "\dir" for "\\server\share\dir"
  const std::size_t root_end = folder[1] == ':' ? 2 : folder.find('\\', folder.find('\\', 2) + 1);
  const std::string rooted = folder.substr(root_end);
  std::vector<Spelling> spellings;
  for (const std::string& name : LOOK_ALIKE_NAMES) spellings.push_back({folder + "\\" + name, name});
  const Spelling others[] = {
      {slashed + "/a.", "a."},
      {slashed + "/con", "con"},
      {folder + "\\.\\a.", "a."},
      {folder + "\\..\\" + leaf + "\\b ", "b "},
      {folder + "\\\\con", "con"},
      {folder + "\\.\\\\b ", "b "},
      {rooted + "\\a.", "a."},
      {"a.", "a."},
      {"a", "a"},
      {".\\b ", "b "},
      {"b ", "b "},
      {"con", "con"},
      {"./con", "con"},
      {"..\\" + leaf + "\\a.", "a."},
  };
  spellings.insert(spellings.end(), std::begin(others), std::end(others));
  if (folder[1] == ':') spellings.push_back({folder.substr(0, 2) + "a.", "a."});  // drive-relative
  return spellings;
}

// The current directory for one scope (a child process started meanwhile inherits it).
class CurrentDirectory {
 public:
  explicit CurrentDirectory(const std::filesystem::path& dir) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~CurrentDirectory() { std::filesystem::current_path(previous_); }
  CurrentDirectory(const CurrentDirectory&) = delete;
  CurrentDirectory& operator=(const CurrentDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

// A network share of the test's own, "\\SERVER\share": under Wine a folder
// $WINEPREFIX\dosdevices\unc\SERVER\share serves it (as a link to a folder
// would, but Wine 8's CreateSymbolicLinkW makes none). The server folder
// goes with it, and the unc folder once no other test program's share is in it.
class TestShare {
 public:
  // server: lower case, unique to the test program.
  explicit TestShare(const std::wstring& server) {
    const DWORD size = GetEnvironmentVariableW(L"WINEPREFIX", nullptr, 0);
    if (size == 0) return;
    std::wstring prefix(size, L'\0');
    prefix.resize(GetEnvironmentVariableW(L"WINEPREFIX", prefix.data(), size));
    std::replace(prefix.begin(), prefix.end(), L'/', L'\\');
    unc_folder_ = L"\\\\?\\Z:" + prefix + L"\\dosdevices\\unc";
    server_folder_ = unc_folder_ + L"\\" + server;
    // Left by a run of a process with the same id that was ended early.
    remove_tree(server_folder_);
    // Another program's share may take the unc folder away with it meanwhile.
    for (int attempt = 0; attempt < 10; ++attempt) {
      CreateDirectoryW(unc_folder_.c_str(), nullptr);
      if (CreateDirectoryW(server_folder_.c_str(), nullptr) || GetLastError() != ERROR_PATH_NOT_FOUND) break;
    }
    if (CreateDirectoryW(folder().c_str(), nullptr)) unc_ = L"\\\\" + server + L"\\share";
  }
  ~TestShare() {
    if (unc_folder_.empty()) return;
    remove_tree(server_folder_);
    RemoveDirectoryW(unc_folder_.c_str());  // only if empty
  }
  TestShare(const TestShare&) = delete;
  TestShare& operator=(const TestShare&) = delete;

  // False outside Wine, where there is no prefix to serve a share from.
  [[nodiscard]] bool under_wine() const { return !unc_folder_.empty(); }
  [[nodiscard]] bool served() const { return !unc_.empty(); }
  // "\\server\share"
  [[nodiscard]] const std::wstring& unc() const { return unc_; }
  // The folder behind it, a "\\?\" path for making fixtures.
  [[nodiscard]] std::wstring folder() const { return server_folder_ + L"\\share"; }

  // A file past MAX_PATH holding content, "\\server\share\dir\aaa...\fff...\long.bin",
  // its folders made on the way ("dir" among them); or the first folder's error.
  [[nodiscard]] std::expected<std::filesystem::path, DWORD> write_deep_file(const std::string& content) const {
    std::wstring relative = L"\\dir";
    for (int level = 0; level <= 6; ++level) {
      if (level > 0) relative += L"\\" + std::wstring(50, wchar_t(L'a' + level - 1));
      if (!CreateDirectoryW((folder() + relative).c_str(), nullptr)) return std::unexpected(GetLastError());
    }
    relative += L"\\long.bin";
    std::ofstream(std::filesystem::path(folder() + relative), std::ios::binary) << content;
    return std::filesystem::path(unc_ + relative);
  }

 private:
  std::wstring unc_folder_;
  std::wstring server_folder_;
  std::wstring unc_;
};

}  // namespace dropsum
