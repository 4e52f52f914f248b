// The name shown for a dropped path, across the Windows path grammar.
#include "display_name.hpp"

#include <gtest/gtest.h>

namespace dropsum {
namespace {

TEST(DisplayName, FollowsWindowsPathGrammar) {
  struct Case {
    std::string_view path;
    std::string_view shown;
  };
  const Case cases[] = {
      // Drives.
      {R"(C:\Users\me\report.pdf)", "report.pdf"},
      {R"(C:\Users\me\photos\)", "photos"},  // trailing separator skipped
      {R"(C:\)", R"(C:\)"},                   // root: nothing to name
      {"C:/", "C:/"},
      {R"(c:\\)", R"(c:\\)"},                 // doubled root separator
      {"C:", "C:"},
      {"C:foo", "foo"},                       // drive-relative
      {R"(C:foo\bar)", "bar"},
      {R"(C:\dir\.)", "dir"},                 // "." skipped
      {R"(C:\dir\..)", R"(C:\dir\..)"},       // ".." names nothing
      {R"(C:\a\..\b)", "b"},
      {R"(C:\.hidden)", ".hidden"},
      {R"(C:.)", R"(C:.)"},                   // leading dot is head
      {R"(C:.\)", R"(C:.\)"},                 // ... so "C:." is not a name
      {R"(C:.\x)", "x"},
      {R"(C:..\)", R"(C:..\)"},               // drive prefix keeps "C:" off ".."
      // Relative paths.
      {"", ""},
      {"report.pdf", "report.pdf"},
      {R"(dir\sub/file.txt)", "file.txt"},    // both separators
      {R"(.\x)", "x"},
      {"./x/", "x"},
      {".", "."},
      {R"(.\)", R"(.\)"},
      {"..", ".."},
      {R"(..\a)", "a"},
      {R"(a\..)", R"(a\..)"},
      {R"(a\.)", "a"},
      {".gitignore", ".gitignore"},           // a dot that opens a name
      {R"(\)", R"(\)"},
      {R"(\.)", R"(\.)"},
      {R"(\x)", "x"},
      {"/a//b//", "b"},
      // Network shares.
      {R"(\\server\share\dir\a.txt)", "a.txt"},
      {R"(\\server\share)", R"(\\server\share)"},
      {R"(\\server\share\)", R"(\\server\share\)"},
      {R"(\\server\share\..)", R"(\\server\share\..)"},
      {R"(\\server\share\dir\)", "dir"},
      {"//server/share/x.txt", "x.txt"},
      {R"(\\server/share\x)", "x"},
      {R"(/\server\share)", R"(/\server\share)"},  // '/' counts in the "\\" marker
      {R"(\\server)", "server"},              // no share: not a prefix
      {R"(\\server\)", "server"},
      {R"(\\)", R"(\\)"},
      {R"(\\\name)", "name"},                 // empty server: not a prefix
      // Verbatim paths: only '\' separates, "." is not skipped.
      {R"(\\?\C:\x\y.bin)", "y.bin"},
      {R"(\\?\C:\a/b)", "a/b"},
      {R"(\\?\C:\dir\.)", R"(\\?\C:\dir\.)"},
      {R"(\\?\C:\dir\)", "dir"},
      {R"(\\?\C:\a\..)", R"(\\?\C:\a\..)"},
      {R"(\\?\C:)", R"(\\?\C:)"},
      {R"(\\?\C:\)", R"(\\?\C:\)"},
      {R"(\\?\C:x)", R"(\\?\C:x)"},           // not a drive: "C:x" is the prefix name
      {R"(\\?\C:/x)", R"(\\?\C:/x)"},         // not a drive either
      {R"(\\?\pipe\x)", "x"},
      {R"(\\?\)", R"(\\?\)"},
      {R"(\\?\UNC\server\share\f.txt)", "f.txt"},
      {R"(\\?\UNC\server\share)", R"(\\?\UNC\server\share)"},
      {R"(\\?\UNC\server)", R"(\\?\UNC\server)"},
      {R"(\\?\UNC\server\share/f.txt)", R"(\\?\UNC\server\share/f.txt)"},  // share runs on
      {R"(\\?\UNC/server\share)", R"(\\?\UNC/server\share)"},  // '/' counts in "UNC\"
      {R"(\\?\UNC\server\share\dir\.)", R"(\\?\UNC\server\share\dir\.)"},
      // A verbatim marker written with '/' is a network share "?" instead.
      {"//?/C:/x", "x"},
      {"//?/C:/dir/.", "dir"},
      {R"(\\?/C:\a/b)", "b"},
      // Devices.
      {R"(\\.\COM1)", R"(\\.\COM1)"},
      {"//./COM1", "//./COM1"},
      {R"(\\.\COM1\)", R"(\\.\COM1\)"},
      {R"(\\.\pipe\name)", "name"},
      {"//./pipe/name", "name"},              // '/' ends a device name
      {R"(\\.\pipe\dir/name)", "name"},       // and separates after it
      // Non-ASCII names are plain bytes between separators.
      {"C:\\Users\\\xe6\x88\x91\\\xe6\x96\x87\xe4\xbb\xb6.txt", "\xe6\x96\x87\xe4\xbb\xb6.txt"},
      {"D:\\donn\xc3\xa9" "es\\", "donn\xc3\xa9" "es"},
      {"\\\\?\\C:\\\xce\xb1\\.", "\\\\?\\C:\\\xce\xb1\\."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_name(c.path), c.shown) << "path: " << c.path;
  }
}

}  // namespace
}  // namespace dropsum
