// Windows paths resolved by their text: the structure as Win32 resolves it,
// every name as it is, base folders asked only for paths that need one.
#include "md5file/path_resolution.hpp"

#include <gtest/gtest.h>

#include "text.hpp"

namespace dropsum {
namespace {

// The current directory C:\cwd\dir. on drive C; another drive X keeps X:\d
// (for drive C, what GetFullPathNameW("C:") would give in its place).
BaseFolders fixed_base(std::u16string current = uR"(C:\cwd\dir.)") {
  return {[current] { return BaseFolder(current); },
          [](char16_t drive) {
            const char16_t upper = drive >= u'a' && drive <= u'z' ? char16_t(drive - u'a' + u'A') : drive;
            return BaseFolder(std::u16string{upper, u':', u'\\', u'd'});
          }};
}

// A base folder that is never there: paths resolved with it asked for none.
BaseFolders failing_base() {
  return {[] { return BaseFolder(std::unexpect, IoError::from_os_code(5)); },
          [](char16_t) { return BaseFolder(std::unexpect, IoError::from_os_code(5)); }};
}

struct Case {
  std::u16string_view path;
  std::u16string_view opened;
};

template <std::size_t N>
void expect_resolved(const Case (&cases)[N], BaseFolders base) {
  for (const Case& c : cases) {
    const auto opened = resolve_verbatim_path(c.path, base);
    ASSERT_TRUE(opened.has_value()) << utf16_to_wtf8(c.path) << ": " << opened.error().text();
    EXPECT_EQ(utf16_to_wtf8(*opened), utf16_to_wtf8(c.opened)) << "[" << utf16_to_wtf8(c.path) << "]";
  }
}

TEST(PathResolution, AbsolutePathsNeedNoBaseAndKeepTheirNames) {
  const Case cases[] = {
      {uR"(C:\dir\a.)", uR"(\\?\C:\dir\a.)"},
      {uR"(C:\dir\b )", uR"(\\?\C:\dir\b )"},
      {uR"(C:\dir.\con)", uR"(\\?\C:\dir.\con)"},
      {uR"(C:\dir\...)", uR"(\\?\C:\dir\...)"},  // dots alone, three of them, are a name
      {uR"(C:\dir\. \.. \a..)", uR"(\\?\C:\dir\. \.. \a..)"},
      {uR"(C:\)", uR"(\\?\C:\)"},
      {uR"(c:\dir\)", uR"(\\?\c:\dir\)"},
      {u"C:/dir/a.", uR"(\\?\C:\dir\a.)"},
      {uR"(C:\dir\.\a.)", uR"(\\?\C:\dir\a.)"},
      {uR"(C:\dir\sub.\..\b )", uR"(\\?\C:\dir\b )"},
      {uR"(C:\dir\\con)", uR"(\\?\C:\dir\con)"},
      {uR"(C:\a\\..\b)", uR"(\\?\C:\b)"},  // an empty name is no name for ".." to take back
      {uR"(C:\..\..\a.)", uR"(\\?\C:\a.)"},  // ".." above the root stays at the root
      {uR"(C:\dir\\)", uR"(\\?\C:\dir\)"},
      {uR"(C:\dir\.)", uR"(\\?\C:\dir)"},
      {uR"(C:\dir\.\)", uR"(\\?\C:\dir\)"},
      {uR"(C:\dir\..)", uR"(\\?\C:\)"},
      {u"C:/", uR"(\\?\C:\)"},
      // Network shares.
      {uR"(\\server\share\nul.txt)", uR"(\\?\UNC\server\share\nul.txt)"},
      {uR"(\\server\share)", uR"(\\?\UNC\server\share)"},
      {uR"(\\server\share\)", uR"(\\?\UNC\server\share\)"},
      {u"//server/share/a.", uR"(\\?\UNC\server\share\a.)"},
      {uR"(\\server\share\dir\.\b )", uR"(\\?\UNC\server\share\dir\b )"},
      {uR"(\\server\share\..\..\a.)", uR"(\\?\UNC\server\share\a.)"},
      {uR"(\\server\share\dir\..)", uR"(\\?\UNC\server\share\)"},
      {uR"(\\server\share\a\\..\b)", uR"(\\?\UNC\server\share\b)"},
      {uR"(\\.x\share\a.)", uR"(\\?\UNC\.x\share\a.)"},  // a server named ".x"
      // Two separators without a server and a share name no network path.
      {uR"(\\)", uR"(\\)"},
      {uR"(\\?)", uR"(\\?)"},
      {uR"(\\.)", uR"(\\.)"},
      {uR"(\\server)", uR"(\\server)"},
      {uR"(\\server\)", uR"(\\server\)"},
      {uR"(\\\share\a)", uR"(\\\share\a)"},           // no server
      {uR"(\\server\\share\a)", uR"(\\server\\share\a)"},  // no share
      // Verbatim, device and NT paths, as they are.
      {uR"(\\?\C:\dir\..\a.)", uR"(\\?\C:\dir\..\a.)"},
      {uR"(\\?\UNC\server\share\a.)", uR"(\\?\UNC\server\share\a.)"},
      {uR"(\\.\pipe\a.)", uR"(\\.\pipe\a.)"},
      {uR"(\\.\C:\dir\.\..\a.)", uR"(\\.\C:\dir\.\..\a.)"},
      {uR"(\\.\pipe\\x/y)", uR"(\\.\pipe\\x/y)"},
      {uR"(\??\C:\dir\..\a.)", uR"(\??\C:\dir\..\a.)"},
      {uR"(\??\UNC\server\share\a.)", uR"(\??\UNC\server\share\a.)"},
      // A device path with a forward slash is resolved, in its "\\.\" or "\\?\" form.
      {u"//./pipe/name", uR"(\\.\pipe\name)"},
      {u"//./C:/../x", uR"(\\.\x)"},
      {u"//?/C:/a./../b.", uR"(\\?\C:\b.)"},
      {u"//./", uR"(\\.\)"},
      {u"//?/", uR"(\\?\)"},
      {uR"(\\./x)", uR"(\\.\x)"},
      {u"", u""},
  };
  expect_resolved(cases, fixed_base());
  expect_resolved(cases, failing_base());
  // Only the path's own units count: "\\." cut from a longer text is no device.
  BaseFolders base = failing_base();
  const auto cut = resolve_verbatim_path(std::u16string_view(uR"(//./x)").substr(0, 3), base);
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(utf16_to_wtf8(*cut), "//.");
}

TEST(PathResolution, OtherPathsStartFromTheirBaseFolder) {
  const Case cases[] = {
      {u"a.", uR"(\\?\C:\cwd\dir.\a.)"},
      {uR"(.\b )", uR"(\\?\C:\cwd\dir.\b )"},
      {u"con", uR"(\\?\C:\cwd\dir.\con)"},
      {u"sub/con", uR"(\\?\C:\cwd\dir.\sub\con)"},
      {uR"(..\a.)", uR"(\\?\C:\cwd\a.)"},
      {uR"(..\..\..\..\a.)", uR"(\\?\C:\a.)"},
      {u".", uR"(\\?\C:\cwd\dir.)"},
      {u"..", uR"(\\?\C:\cwd)"},
      {uR"(..\..\..)", uR"(\\?\C:\)"},
      {uR"(sub\)", uR"(\\?\C:\cwd\dir.\sub\)"},
      {uR"(\a.)", uR"(\\?\C:\a.)"},  // rooted: the current directory's root
      {u"/x/con", uR"(\\?\C:\x\con)"},
      {uR"(\)", uR"(\\?\C:\)"},
      {u"D:a.", uR"(\\?\D:\d\a.)"},  // drive-relative: that drive's own folder
      {uR"(d:..\..\b )", uR"(\\?\D:\b )"},
      {u"C:a.", uR"(\\?\C:\cwd\dir.\a.)"},  // on the current drive: the current directory
      {u"c:a.", uR"(\\?\C:\cwd\dir.\a.)"},
      {u"C:", uR"(\\?\C:\cwd\dir.)"},
      {u"c:..\\b ", uR"(\\?\C:\cwd\b )"},
      {u"E:a.", uR"(\\?\E:\d\a.)"},
      {u"/?\?/C:/a", uR"(\\?\C:\??\C:\a)"},  // with forward slashes no NT path: rooted
  };
  expect_resolved(cases, fixed_base());
  // The drive letter in either case, at both ends of the alphabet.
  expect_resolved({{u"z:a.", uR"(\\?\Z:\cwd\dir.\a.)"}, {u"Z:a.", uR"(\\?\Z:\cwd\dir.\a.)"}},
                  fixed_base(uR"(Z:\cwd\dir.)"));
  expect_resolved({{u"Z:a.", uR"(\\?\z:\cwd\dir.\a.)"}}, fixed_base(uR"(z:\cwd\dir.)"));
  expect_resolved({{u"a:a.", uR"(\\?\A:\cwd\dir.\a.)"}}, fixed_base(uR"(A:\cwd\dir.)"));
}

TEST(PathResolution, BaseFolderOnAShareOrInItsVerbatimForm) {
  const Case on_share[] = {
      {u"a.", uR"(\\?\UNC\server\share\dir\a.)"},
      {uR"(\b )", uR"(\\?\UNC\server\share\b )"},
      {uR"(..\..\con)", uR"(\\?\UNC\server\share\con)"},
      {uR"(..\..)", uR"(\\?\UNC\server\share\)"},
  };
  expect_resolved(on_share, fixed_base(uR"(\\server\share\dir)"));
  const Case verbatim[] = {
      {u"a.", uR"(\\?\C:\long\dir.\a.)"},
      {uR"(..\..\..\b )", uR"(\\?\C:\b )"},
      {u"c:a.", uR"(\\?\C:\long\dir.\a.)"},  // still the current drive
      {u"D:a.", uR"(\\?\D:\d\a.)"},
  };
  expect_resolved(verbatim, fixed_base(uR"(\\?\C:\long\dir.)"));
  expect_resolved(on_share, fixed_base(uR"(\\?\UNC\server\share\dir)"));
  // The object manager reads "UNC" in any case, and "\\.\" as "\\?\".
  expect_resolved(on_share, fixed_base(uR"(\\?\unc\server\share\dir)"));
  expect_resolved(on_share, fixed_base(uR"(\\.\UNC\server\share\dir)"));
  expect_resolved(verbatim, fixed_base(uR"(\\.\C:\long\dir.)"));
}

// A volume without a drive keeps its name as the root.
TEST(PathResolution, BaseFolderOnAVolumeKeepsItsRoot) {
  const Case cases[] = {
      {u"a.", uR"(\\?\Volume{1d}\dir.\a.)"},
      {uR"(\b )", uR"(\\?\Volume{1d}\b )"},
      {uR"(..\..\con)", uR"(\\?\Volume{1d}\con)"},
      {uR"(..\..)", uR"(\\?\Volume{1d}\)"},
      {u".", uR"(\\?\Volume{1d}\dir.)"},
  };
  expect_resolved(cases, fixed_base(uR"(\\?\Volume{1d}\dir.)"));
  expect_resolved({{u"C:a.", uR"(\\?\C:\d\a.)"}}, fixed_base(uR"(\\?\Volume{1d}\dir.)"));  // on no drive
  expect_resolved(cases, fixed_base(uR"(\\?\Volume{1d}\dir.\)"));
  expect_resolved(cases, fixed_base(uR"(\\.\Volume{1d}\dir.)"));
  // "UNC" only as the whole first name is a share: a name a letter off or
  // longer is a volume's.
  for (const std::u16string_view volume : {u"UNCX", u"UNX", u"UXC", u"XNC", u"UN"}) {
    const std::u16string root = uR"(\\?\)" + std::u16string(volume);
    SCOPED_TRACE(utf16_to_wtf8(root));
    const std::u16string name = root + uR"(\dir.\a.)", up = root + uR"(\b )";
    expect_resolved({{u"a.", name}, {uR"(..\..\b )", up}}, fixed_base(root + uR"(\dir.)"));
  }
}

// A base folder that is no absolute folder (Wine gives "Volume{...}\" for a
// volume's) fails the path with the named error: Win32 would resolve the
// path against it by its own rules and could read a look-alike. "\\?\UNC"
// names no share, and is no volume called "UNC" either.
TEST(PathResolution, BaseFolderThatIsNotAbsoluteFailsThePath) {
  const IoError unresolvable = IoError::unresolvable_base_folder();
  for (const std::u16string_view folder :
       {u"dir", uR"(Volume{1d}\dir)", uR"(\cwd)", u"C:cwd", u"", uR"(\\?\)", uR"(\\?\\dir)", uR"(\\server)", uR"(\\?\C:)",
        uR"(\\?\UNC\)", uR"(\\?\UNC)", uR"(\\.\UNC)", uR"(\\?\unc)"}) {
    BaseFolders base{[folder] { return BaseFolder(folder); }, [folder](char16_t) { return BaseFolder(folder); }};
    for (const std::u16string_view path : {u"a.", uR"(\a)", u"C:a", u"Q:a"}) {
      const auto opened = resolve_verbatim_path(path, base);
      ASSERT_FALSE(opened.has_value()) << "[" << utf16_to_wtf8(folder) << "] " << utf16_to_wtf8(path) << ": "
                                       << utf16_to_wtf8(*opened);
      EXPECT_EQ(opened.error().text(), unresolvable.text());
      EXPECT_EQ(opened.error().os_code(), unresolvable.os_code());
    }
  }
}

TEST(PathResolution, BaseFolderErrorIsTheOutcome) {
  BaseFolders base = failing_base();
  for (const std::u16string_view path : {u"a.", uR"(\a)", u"D:a"}) {
    const auto opened = resolve_verbatim_path(path, base);
    ASSERT_FALSE(opened.has_value()) << utf16_to_wtf8(path);
    EXPECT_EQ(opened.error().os_code(), 5);
  }
  // The current directory is there, another drive's folder is not.
  BaseFolders no_other_drive{[] { return BaseFolder(uR"(C:\cwd)"); },
                             [](char16_t) { return BaseFolder(std::unexpect, IoError::from_os_code(15)); }};
  const auto opened = resolve_verbatim_path(u"D:a", no_other_drive);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().os_code(), 15);
}

}  // namespace
}  // namespace dropsum
