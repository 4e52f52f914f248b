// File digest on Windows: digests against BCrypt at block and chunk edges,
// the read size, error texts (a device among them), sharing with other
// handles and a read-only file, the path CreateFileW is given, long,
// relative, drive-relative, "\\?\", NT and device paths, names that Win32 path rules
// would change (trailing dots and spaces, device names, unpaired
// surrogates) however the path is spelled, real files on a network share, a
// file beyond 4 GiB, the reader a file's length brings, and no handle or
// thread left behind.
#include "md5file/md5file.hpp"

#include <windows.h>
#include <winioctl.h>
#include <winternl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "bcrypt_md5.hpp"
#include "md5file/open_path_win32.hpp"
#include "md5file/readable_file.hpp"
#include "md5file_edge_cases.hpp"
#include "process_threads_win32.hpp"
#include "text.hpp"
#include "unique_handle_win32.hpp"
#include "verbatim_tree_win32.hpp"

namespace dropsum {
namespace {

namespace fs = std::filesystem;

std::string utf8(const fs::path& path) {
  auto text = path.u8string();
  return {text.begin(), text.end()};
}

// The same path with the prefix that lifts MAX_PATH, for building fixtures.
fs::path verbatim(const fs::path& absolute) { return fs::path(L"\\\\?\\" + absolute.wstring()); }

// ntdll's NtQuerySystemInformation with the class as a plain number:
// SystemExtendedHandleInformation (64) lies outside mingw-w64's
// SYSTEM_INFORMATION_CLASS, so making one of it would be undefined.
extern "C" NTSTATUS NTAPI query_system_information(ULONG information_class, PVOID information, ULONG length,
                                                   PULONG returned_length) __asm__("NtQuerySystemInformation");

// Handles this process holds. Wine's GetProcessHandleCount always answers 0
// (a live process always holds some), so there the system handle table
// (SystemExtendedHandleInformation) is counted instead.
std::size_t open_handle_count() {
  DWORD count = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &count) && count != 0) return count;
  // The table: this header, then `count` entries.
  struct TableHeader {
    ULONG_PTR count, reserved;
  };
  struct Entry {
    PVOID object;
    ULONG_PTR process_id;
    ULONG_PTR handle;
    ULONG access;
    USHORT creator_back_trace, object_type;
    ULONG attributes, reserved;
  };
  constexpr ULONG SYSTEM_EXTENDED_HANDLE_INFORMATION = 64;
  constexpr NTSTATUS STATUS_INFO_LENGTH_MISMATCH = NTSTATUS(0xC0000004);
  std::vector<std::byte> buffer(1 << 20);
  ULONG length = 0;
  NTSTATUS status;
  while ((status = query_system_information(SYSTEM_EXTENDED_HANDLE_INFORMATION, buffer.data(), ULONG(buffer.size()),
                                            &length)) == STATUS_INFO_LENGTH_MISMATCH)
    buffer.resize(buffer.size() * 2);
  EXPECT_GE(status, 0);
  const auto* header = reinterpret_cast<const TableHeader*>(buffer.data());
  const std::size_t entry_count = status < 0 ? 0 : header->count;
  const bool written_whole = sizeof(TableHeader) + entry_count * sizeof(Entry) <= length;
  EXPECT_TRUE(written_whole) << entry_count << " entries in " << length << " bytes";
  if (!written_whole) return 0;
  const auto* entries = reinterpret_cast<const Entry*>(buffer.data() + sizeof(TableHeader));
  return std::count_if(entries, entries + entry_count,
                       [](const Entry& entry) { return entry.process_id == GetCurrentProcessId(); });
}

// GetFullPathNameW's answer, for comparing with the text resolution.
std::u16string full_path_name(const std::u16string& path) {
  std::u16string full(GetFullPathNameW(reinterpret_cast<LPCWSTR>(path.c_str()), 0, nullptr, nullptr), u'\0');
  full.resize(GetFullPathNameW(reinterpret_cast<LPCWSTR>(path.c_str()), DWORD(full.size()),
                               reinterpret_cast<LPWSTR>(full.data()), nullptr));
  return full;
}

class Md5FileWin32 : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("dropsum-md5file-win32-" + std::to_string(GetCurrentProcessId()));
    // A run that was ended early leaves its folder, and a later process may
    // get the same id.
    remove_tree(verbatim(dir_).wstring());
    fs::create_directories(dir_);
  }
  void TearDown() override { remove_tree(verbatim(dir_).wstring()); }

  std::string path(const fs::path& name) const { return utf8(dir_ / name); }
  std::string write_file(const fs::path& name, std::string_view content) const {
    std::ofstream(verbatim(dir_ / name), std::ios::binary).write(content.data(), std::streamsize(content.size()));
    return path(name);
  }
  // Past MAX_PATH, one level at a time: fs::create_directories does not take "\\?\" paths.
  void create_deep_directories(const fs::path& relative) const {
    fs::path dir = dir_;
    for (const auto& part : relative) {
      dir /= part;
      ASSERT_TRUE(CreateDirectoryW(verbatim(dir).c_str(), nullptr)) << GetLastError();
    }
  }
  UniqueFile open_other(const std::string& name, DWORD access, DWORD share) const {
    return UniqueFile(CreateFileW((dir_ / name).c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr));
  }

  fs::path dir_;
};

std::string os_error_text(DWORD code) {
  return std::string(ERROR_PREFIX) + IoError::from_os_code(std::int32_t(code)).text();
}

// What GetFileInformationByHandle answers for a device, which has no file
// information: the error the digest must report rather than reading it.
DWORD device_information_error(const wchar_t* device) {
  const UniqueFile file(CreateFileW(device, GENERIC_READ, 7, nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_TRUE(file) << GetLastError();
  BY_HANDLE_FILE_INFORMATION information{};
  EXPECT_FALSE(GetFileInformationByHandle(file.get(), &information));
  return GetLastError();
}

TEST_F(Md5FileWin32, MatchesBCryptAtBlockAndChunkEdges) {
  md5file_edge_cases::expect_same_digests([this](std::string_view content) { return write_file("data.bin", content); },
                                          bcrypt_md5_hex);
}

TEST_F(Md5FileWin32, ErrorTexts) {
  write_file("locked.bin", "abc");
  const UniqueFile lock = open_other("locked.bin", GENERIC_READ, 0);
  ASSERT_TRUE(lock);
  fs::create_directory(dir_ / "folder");
  struct Case {
    std::string path;
    std::string text;
  };
  const Case cases[] = {
      {path("missing.bin"), os_error_text(ERROR_FILE_NOT_FOUND)},
      {path("no-such-folder/file.bin"), os_error_text(ERROR_PATH_NOT_FOUND)},
      {path("folder"), os_error_text(ERROR_ACCESS_DENIED)},  // refused by the open, not the directory test
      {path("locked.bin"), os_error_text(ERROR_SHARING_VIOLATION)},
      // Not the empty file's digest, which its reads would give (87 under Wine).
      {"\\\\.\\NUL", os_error_text(device_information_error(L"\\\\.\\NUL"))},
  };
  for (const auto& c : cases) EXPECT_EQ(digest_result_text(file_md5_hex(c.path)), c.text) << c.path;
}

// A read refused after the open shows the Windows error that its status maps
// to, never the status. Wine enforces no range lock on a read (LockFileEx by
// another process changes nothing), so the refusal is the kernel's: the
// process's own memory file opens and passes the directory test as a plain
// file, and its first read, at the unmapped address 0, fails with EIO
// (STATUS_DEVICE_NOT_READY: ERROR_NOT_READY).
TEST(Md5FileReadFailure, ShowsTheErrorTheStatusMapsTo) {
  constexpr wchar_t MEMORY[] = L"Z:\\proc\\self\\mem";
  const std::string memory = utf16_to_wtf8(reinterpret_cast<const char16_t*>(MEMORY));
  if (GetFileAttributesW(MEMORY) == INVALID_FILE_ATTRIBUTES)
    GTEST_SKIP() << "no Linux process memory file to read (not under Wine)";
  EXPECT_EQ(digest_result_text(file_md5_hex(memory)), os_error_text(ERROR_NOT_READY));
}

TEST_F(Md5FileWin32, ReadsFileHeldOpenForWritingAndDeleting) {
  const std::string file = write_file("busy.bin", "first part;");
  const UniqueFile writer =
      open_other("busy.bin", GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  ASSERT_TRUE(writer);
  DWORD written = 0;
  SetFilePointer(writer.get(), 0, nullptr, FILE_END);
  ASSERT_TRUE(WriteFile(writer.get(), "appended", 8, &written, nullptr));
  EXPECT_EQ(digest_result_text(file_md5_hex(file)), bcrypt_md5_hex("first part;appended"));
}

// Opened to read only: a file that another handle lets others only read, and
// a read-only file, both refuse an open that asks to write as well.
TEST_F(Md5FileWin32, ReadsFileOthersLetOnlyReadAndAReadOnlyFile) {
  const std::string shared = write_file("read-shared.bin", "others may only read");
  const UniqueFile reader = open_other("read-shared.bin", GENERIC_READ, FILE_SHARE_READ);
  ASSERT_TRUE(reader);
  EXPECT_EQ(digest_result_text(file_md5_hex(shared)), bcrypt_md5_hex("others may only read"));

  const std::string read_only = write_file("read-only.bin", "read-only");
  const std::wstring read_only_path = verbatim(dir_ / "read-only.bin").wstring();
  ASSERT_TRUE(SetFileAttributesW(read_only_path.c_str(), FILE_ATTRIBUTE_READONLY)) << GetLastError();
  EXPECT_EQ(digest_result_text(file_md5_hex(read_only)), bcrypt_md5_hex("read-only"));
  SetFileAttributesW(read_only_path.c_str(), FILE_ATTRIBUTE_NORMAL);  // so that it can be removed
}

TEST_F(Md5FileWin32, LongRelativeVerbatimAndDevicePaths) {
  fs::path deep;
  for (int level = 0; level < 6; ++level) deep /= std::string(50, char('a' + level));
  create_deep_directories(deep);
  const std::string content = "deep inside";
  const std::string long_path = write_file(deep / "file.bin", content);
  ASSERT_GT(long_path.size(), 300u);
  write_file("file.bin", "near");

  const CurrentDirectory inside(dir_);
  struct Case {
    std::string path;
    std::string content;
  };
  const Case cases[] = {
      {long_path, content},
      {utf8(fs::path(long_path).generic_wstring()), content},  // forward slashes
      {utf8(verbatim(dir_ / deep / "file.bin")), content},      // passed unchanged
      {utf8(deep / "file.bin"), content},                        // long and relative
      {"file.bin", "near"},
      {".\\" + utf8(deep) + "\\..\\..\\..\\..\\..\\..\\file.bin", "near"},
      {utf8(dir_.root_name()) + "file.bin", "near"},      // drive-relative
      {utf8(dir_) + "\\\\.\\file.bin", "near"},           // doubled separator and "."
      {"\\\\.\\" + utf8(dir_ / "file.bin"), "near"},     // a device path keeps its form
      {"\\??\\" + utf8(dir_ / "file.bin"), "near"},        // an NT path, opened as written
  };
  for (const auto& c : cases)
    EXPECT_EQ(digest_result_text(file_md5_hex(c.path)), bcrypt_md5_hex(c.content)) << c.path;
}

// What CreateFileW is given: every path resolved by its text, its names
// unchanged; verbatim, device and NT paths as they are.
TEST(VerbatimOpenPath, EveryPathIsResolvedByItsTextWithItsNamesAsTheyAre) {
  const std::u16string here = fs::current_path().u16string();
  struct Case {
    std::u16string path;
    std::u16string opened;
  };
  const Case cases[] = {
      {u"C:\\dir\\name.", u"\\\\?\\C:\\dir\\name."},
      {u"C:\\dir\\name ", u"\\\\?\\C:\\dir\\name "},
      {u"C:\\dir.\\con", u"\\\\?\\C:\\dir.\\con"},
      {u"C:\\dir\\...", u"\\\\?\\C:\\dir\\..."},  // three dots are a name
      {u"C:\\", u"\\\\?\\C:\\"},
      {u"C:\\dir\\", u"\\\\?\\C:\\dir\\"},
      {u"\\\\server\\share\\nul.txt", u"\\\\?\\UNC\\server\\share\\nul.txt"},
      {u"\\\\?\\C:\\dir\\..\\name.", u"\\\\?\\C:\\dir\\..\\name."},  // verbatim already: unchanged
      {u"\\\\.\\pipe\\name.", u"\\\\.\\pipe\\name."},                // device path: unchanged
      {u"\\\\.\\C:\\dir\\..\\name.", u"\\\\.\\C:\\dir\\..\\name."},
      {u"\\??\\C:\\dir\\..\\name.", u"\\??\\C:\\dir\\..\\name."},          // NT path: unchanged
      {u"C:\\dir\\\\..\\name", u"\\\\?\\C:\\name"},  // an empty name, then ".."
      {u"//./", u"\\\\.\\"},
      {u"//?/", u"\\\\?\\"},
      {u"C:/dir/name", u"\\\\?\\C:\\dir\\name"},
      {u"C:\\dir\\.\\name", u"\\\\?\\C:\\dir\\name"},
      {u"C:\\dir\\..\\name", u"\\\\?\\C:\\name"},
      {u"C:\\dir\\\\name", u"\\\\?\\C:\\dir\\name"},
      {u"\\\\server\\share\\dir\\..\\name", u"\\\\?\\UNC\\server\\share\\name"},
      {u"//server/share/name", u"\\\\?\\UNC\\server\\share\\name"},
      {u"//./pipe/name", u"\\\\.\\pipe\\name"},
      {u"name.bin", u"\\\\?\\" + here + u"\\name.bin"},
      {here.substr(0, 2) + u"name.bin", u"\\\\?\\" + here + u"\\name.bin"},  // drive-relative
      // However the path is spelled, its names stay as they are.
      {u"C:/dir/name.", u"\\\\?\\C:\\dir\\name."},
      {u"C:\\dir\\.\\name ", u"\\\\?\\C:\\dir\\name "},
      {u"C:\\dir\\..\\..\\con", u"\\\\?\\C:\\con"},  // ".." above the root stays at the root
      {u"//server/share/name.", u"\\\\?\\UNC\\server\\share\\name."},
      {u"name.", u"\\\\?\\" + here + u"\\name."},
      {u".\\name ", u"\\\\?\\" + here + u"\\name "},
      {u"con", u"\\\\?\\" + here + u"\\con"},
      {here.substr(0, 2) + u"con", u"\\\\?\\" + here + u"\\con"},
      // Two separators without a server and a share: as they are.
      {u"\\\\?", u"\\\\?"},
      {u"\\\\", u"\\\\"},
      {u"\\\\server\\", u"\\\\server\\"},
  };
  for (const auto& c : cases) {
    const auto opened = verbatim_open_path(c.path);
    ASSERT_TRUE(opened.has_value()) << utf16_to_utf8(c.path).value();
    EXPECT_EQ(utf16_to_utf8(*opened).value(), utf16_to_utf8(c.opened).value());
  }
}

// An environment variable for one scope.
class EnvironmentVariable {
 public:
  EnvironmentVariable(std::wstring name, const std::wstring& value) : name_(std::move(name)) {
    std::wstring previous(32767, L'\0');
    const DWORD units = GetEnvironmentVariableW(name_.c_str(), previous.data(), DWORD(previous.size()));
    if (units != 0) previous_ = previous.substr(0, units);
    SetEnvironmentVariableW(name_.c_str(), value.c_str());
  }
  ~EnvironmentVariable() { SetEnvironmentVariableW(name_.c_str(), previous_ ? previous_->c_str() : nullptr); }
  EnvironmentVariable(const EnvironmentVariable&) = delete;
  EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

 private:
  std::wstring name_;
  std::optional<std::wstring> previous_;
};

// "X:name" on another drive starts from the folder the system keeps for that
// drive, its "=X:" variable, in either case of the letter.
TEST(VerbatimOpenPath, AnotherDriveStartsFromItsOwnFolder) {
  const wchar_t current_drive = wchar_t(std::towupper(fs::current_path().wstring()[0]));
  const char16_t drive = current_drive == L'C' ? u'Z' : u'C';
  const char16_t lower = char16_t(drive - u'A' + u'a');
  const EnvironmentVariable kept({L'=', wchar_t(drive), L':'}, std::wstring{wchar_t(drive)} + L":\\kept\\sub");
  const std::u16string folder = std::u16string(u"\\\\?\\") + drive + u":\\kept\\sub";
  struct Case {
    std::u16string path;
    std::u16string opened;
  };
  const Case cases[] = {
      {drive + std::u16string(u":name."), folder + u"\\name."},
      {lower + std::u16string(u":name "), folder + u"\\name "},
      {drive + std::u16string(u":..\\con"), std::u16string(u"\\\\?\\") + drive + u":\\kept\\con"},
      {drive + std::u16string(u":"), folder},
  };
  for (const auto& c : cases) {
    const auto opened = verbatim_open_path(c.path);
    ASSERT_TRUE(opened.has_value()) << utf16_to_wtf8(c.path);
    EXPECT_EQ(utf16_to_wtf8(*opened), utf16_to_wtf8(c.opened)) << "[" << utf16_to_wtf8(c.path) << "]";
  }
}

// A current directory on a volume named by its GUID: Windows keeps it as
// "\\?\Volume{...}\", whose root a relative path keeps; Wine keeps
// "Volume{...}\", no folder a path can start from, and the path fails with
// ERROR_BAD_PATHNAME rather than going to Win32's own resolution.
TEST(VerbatimOpenPath, CurrentDirectoryOnAVolumeKeepsItsRootOrFails) {
  wchar_t volume[MAX_PATH] = {};
  const std::wstring root = fs::temp_directory_path().root_path().wstring();
  // Wine's mount manager, a driver in a process of its own, answers for the
  // volume; under heavy load it once answered ERROR_PATH_NOT_FOUND for a
  // moment. Asked again for a minute.
  DWORD error = 0;
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !GetVolumeNameForVolumeMountPointW(root.c_str(), volume, MAX_PATH) &&
       std::chrono::steady_clock::now() < deadline;
       Sleep(50))
    error = GetLastError();
  ASSERT_NE(volume[0], L'\0') << "no volume name for " << utf8(root) << " within 60 s; last error " << error;
  const CurrentDirectory inside{fs::path(volume)};
  wchar_t current[MAX_PATH] = {};
  ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, current), 0u);
  const auto opened = verbatim_open_path(u"a.");
  if (std::wstring_view(current).starts_with(LR"(\\?\)")) {
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    EXPECT_EQ(utf16_to_wtf8(*opened), utf8(fs::path(volume) / "a."));
  } else {
    ASSERT_FALSE(opened.has_value()) << utf16_to_wtf8(*opened) << " for the current directory " << utf8(current);
    EXPECT_EQ(opened.error().os_code(), ERROR_BAD_PATHNAME);
  }
}

// Where no name would change, the text resolution gives the path that
// GetFullPathNameW gives, in its "\\?\" form: same root, same base folders.
TEST(VerbatimOpenPath, ResolvesAsGetFullPathNameWDoesWhereNoNameChanges) {
  const std::u16string here = fs::current_path().u16string();
  const std::u16string drive = here.substr(0, 2);
  const std::u16string other_drive = drive == u"C:" ? u"Z:" : u"C:";
  const std::u16string paths[] = {
      u"name.bin", u".\\name.bin", u"..\\name.bin", u"..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\name.bin",
      u"sub/name.bin", u"sub\\\\name.bin", u"sub\\", u".", u"..", u"sub\\..", u"\\name.bin", u"/x/y/",
      drive + u"name.bin", drive + u"..\\..\\..\\name.bin", drive + u".", other_drive + u"name.bin",
      other_drive + u"..\\x", u"C:\\a\\..\\..\\b", u"C:/a/./b/", u"C:\\a\\.", u"C:\\a\\..\\",
      u"\\\\server\\share\\..\\..\\x", u"//server/share/x/.", u"\\\\server\\share\\.", u"\\\\server\\share",
      u"//./C:/../x", u"//./pipe/x/", u"//./", u"C:\\a\\\\..\\b", u"\\\\server\\share\\a\\\\..\\b"};
  for (const std::u16string& path : paths) {
    const std::u16string full = full_path_name(path);
    std::u16string expected = full;
    if (full.size() >= 3 && full[1] == u':') expected = u"\\\\?\\" + full;
    if (full.starts_with(u"\\\\") && !full.starts_with(u"\\\\.\\")) expected = u"\\\\?\\UNC" + full.substr(1);
    const auto opened = verbatim_open_path(path);
    ASSERT_TRUE(opened.has_value()) << utf16_to_wtf8(path);
    EXPECT_EQ(utf16_to_wtf8(*opened), utf16_to_wtf8(expected)) << "[" << utf16_to_wtf8(path) << "]";
  }
}

// "X:name" on the current directory's drive, in either case of the letter,
// starts from the current directory, whose name here ends in a dot: the
// folder GetFullPathNameW("X:") gives has lost it, and holds a look-alike.
TEST_F(Md5FileWin32, DriveRelativePathsStartFromTheCurrentDirectoryAsItIs) {
  ASSERT_TRUE(CreateDirectoryW(verbatim(dir_ / "dotted.").c_str(), nullptr)) << GetLastError();
  ASSERT_TRUE(CreateDirectoryW(verbatim(dir_ / "dotted").c_str(), nullptr)) << GetLastError();
  write_file("dotted.\\name.txt", "in the dotted folder");
  write_file("dotted\\name.txt", "in the look-alike");
  const CurrentDirectory inside(verbatim(dir_ / "dotted."));
  const std::string drive = utf8(dir_.root_name());
  std::string other_case = drive;
  other_case[0] = char(std::isupper(drive[0]) ? std::tolower(drive[0]) : std::toupper(drive[0]));
  for (const std::string& path :
       {drive + "name.txt", other_case + "name.txt", other_case + ".\\name.txt", std::string("name.txt")})
    EXPECT_EQ(digest_result_text(file_md5_hex(path)), bcrypt_md5_hex("in the dotted folder")) << "[" << path << "]";
}

// Names that Win32 path rules would strip or take for a device are opened
// as they are, side by side with the names they would become.
TEST_F(Md5FileWin32, NamesReachTheFileSystemUnchanged) {
  ASSERT_TRUE(CreateDirectoryW(verbatim(dir_ / "folder.").c_str(), nullptr)) << GetLastError();
  ASSERT_TRUE(CreateDirectoryW(verbatim(dir_ / "folder").c_str(), nullptr)) << GetLastError();
  const char* const names[] = {"name",    "name.", "name ", "name. .", "name..", "nul.txt", "con",
                               "AUX.log", "com1",  "folder.\\inner.txt", "folder\\inner.txt"};
  for (const char* name : names) write_file(name, std::string("content of ") + name);
  for (const char* name : names)
    EXPECT_EQ(digest_result_text(file_md5_hex(path(name))), bcrypt_md5_hex(std::string("content of ") + name))
        << "[" << name << "]";
}

// "a." beside "a", "b " beside "b", and "con": every spelling of a path,
// absolute or relative, reads the file it names.
TEST_F(Md5FileWin32, EverySpellingReadsTheLookAlikeItNames) {
  write_look_alikes(verbatim(dir_).wstring());
  const CurrentDirectory inside(dir_);
  for (const Spelling& spelling : look_alike_spellings(utf8(dir_)))
    EXPECT_EQ(digest_result_text(file_md5_hex(spelling.path)), bcrypt_md5_hex(spelling.name))
        << "[" << spelling.path << "]";
}

// Real files on a network share: past MAX_PATH, the look-alikes spelled in
// every way the local ones are, and a missing file and a folder failing as
// they do on a drive.
TEST(Md5FileShare, ReadsRealFilesOnAShare) {
  const TestShare share(L"dropsum-md5file-win32-" + std::to_wstring(GetCurrentProcessId()));
  if (!share.under_wine()) GTEST_SKIP() << "no Wine prefix to serve a share from";
  ASSERT_TRUE(share.served()) << GetLastError();
  const std::string unc = utf8(share.unc());
  const auto deep_file = share.write_deep_file("deep on the share");
  ASSERT_TRUE(deep_file) << deep_file.error();
  const std::string long_path = utf8(*deep_file);
  ASSERT_GT(long_path.size(), 300u);
  write_look_alikes(share.folder() + L"\\dir");
  const std::string verbatim_unc = "\\\\?\\UNC" + unc.substr(1);
  struct Case {
    std::string path;
    std::string text;
  };
  const Case cases[] = {
      {verbatim_unc + "\\dir\\a.", bcrypt_md5_hex("a.")},
      {long_path, bcrypt_md5_hex("deep on the share")},
      {"\\\\?\\UNC" + long_path.substr(1), bcrypt_md5_hex("deep on the share")},
      {unc + "\\dir\\missing", os_error_text(ERROR_FILE_NOT_FOUND)},
      {unc + "\\dir", os_error_text(ERROR_ACCESS_DENIED)},  // a folder, as on a drive
  };
  for (const auto& c : cases) EXPECT_EQ(digest_result_text(file_md5_hex(c.path)), c.text) << "[" << c.path << "]";

  const CurrentDirectory inside(share.unc() + L"\\dir");
  for (const Spelling& spelling : look_alike_spellings(unc + "\\dir"))
    EXPECT_EQ(digest_result_text(file_md5_hex(spelling.path)), bcrypt_md5_hex(spelling.name))
        << "[" << spelling.path << "]";
}

// "\\", "\\?" and a server without a share name no share: they fail as
// CreateFileW fails for them as they are. (Under Wine "\\?\UNC\?" fails as "\\?"
// does only while the prefix has a unc folder.)
TEST(Md5FileShare, TwoSeparatorsWithoutServerAndShareFailAsTheSystemFailsThem) {
  for (const std::wstring path : {L"\\\\", L"\\\\?", L"\\\\.", L"\\\\server", L"\\\\server\\", L"\\\\\\share\\x"}) {
    const UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, 7, nullptr, OPEN_EXISTING, 0, nullptr));
    const DWORD open_error = GetLastError();
    ASSERT_FALSE(file);
    EXPECT_EQ(digest_result_text(file_md5_hex(utf8(path))), os_error_text(open_error)) << "[" << utf8(path) << "]";
  }
}

// An unpaired surrogate reaches CreateFileW unit for unit: where the file
// system holds such a name (NTFS) that file is read; where it cannot (Wine)
// the open fails as CreateFileW fails for those units, and the file with
// U+FFFD in their place is never read instead.
TEST_F(Md5FileWin32, UnpairedSurrogateReachesTheFileSystemUnitForUnit) {
  const std::u16string leaves[] = {{u'b', 0xD800, u'd'}, {0xDC00, u'x'}, {u'e', u'n', u'd', 0xDBFF}};
  for (const std::u16string& leaf : leaves) {
    std::u16string replaced = leaf;
    for (char16_t& unit : replaced)
      if (unit >= 0xD800 && unit <= 0xDFFF) unit = 0xFFFD;
    write_file(fs::path(replaced), "the replaced name");
    const std::u16string units = dir_.u16string() + u"\\" + leaf;
    const std::wstring exact = verbatim(dir_).wstring() + L"\\" + std::wstring(leaf.begin(), leaf.end());
    const std::string path = utf16_to_wtf8(units);
    SCOPED_TRACE(path);
    UniqueFile created(CreateFileW(exact.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    if (created) {
      DWORD written = 0;
      ASSERT_TRUE(WriteFile(created.get(), "lone", 4, &written, nullptr));
      created.reset();
      EXPECT_EQ(digest_result_text(file_md5_hex(path)), bcrypt_md5_hex("lone"));
    } else {
      const UniqueFile opened(CreateFileW(exact.c_str(), GENERIC_READ, 7, nullptr, OPEN_EXISTING, 0, nullptr));
      const DWORD open_error = GetLastError();
      ASSERT_FALSE(opened);
      EXPECT_EQ(digest_result_text(file_md5_hex(path)), os_error_text(open_error));
    }
  }
}

// Sizes and offsets beyond 32 bits: a sparse file with a marker at the end.
TEST_F(Md5FileWin32, FileBeyondFourGiB) {
  const std::uint64_t zeros = (std::uint64_t{1} << 32) + READ_CHUNK_SIZE / 2;
  const std::string marker = "end marker past 4 GiB";
  const std::string file = write_file("huge.bin", "");
  {
    const UniqueFile writer = open_other("huge.bin", GENERIC_WRITE, 0);
    ASSERT_TRUE(writer);
    DWORD returned = 0;  // NTFS would otherwise write all the zeros out
    DeviceIoControl(writer.get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    LARGE_INTEGER end{};
    end.QuadPart = LONGLONG(zeros);
    ASSERT_TRUE(SetFilePointerEx(writer.get(), end, nullptr, FILE_BEGIN));
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(writer.get(), marker.data(), DWORD(marker.size()), &written, nullptr));
  }
  BcryptMd5 reference;
  const std::string block(16 * READ_CHUNK_SIZE, '\0');
  for (std::uint64_t left = zeros; left > 0;) {
    const auto size = std::min<std::uint64_t>(left, block.size());
    reference.update(std::string_view(block).substr(0, size));
    left -= size;
  }
  reference.update(marker);
  const std::string expected = md5_hex(reference.finish());
  EXPECT_EQ(digest_result_text(file_md5_hex(file)), expected);
  const auto opened = ReadableFile::open(file);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->length_unless_directory().value_or(0), zeros + marker.size());
}

TEST_F(Md5FileWin32, AFileLongEnoughGetsItsReaderAtOnce) {
  md5file_edge_cases::expect_reader_from_length(
      [this](const std::string& name, const std::string& content) { return write_file(name, content); },
      thread_count);
}

// Jobs that start a reader thread (more than READ_AHEAD_AFTER bytes), that
// do not (a few chunks, exactly a chunk, small files) and that fail before
// reading, one after another and eight at a time.
TEST_F(Md5FileWin32, LeavesNoHandleOrThreadBehind) {
  write_file("locked.bin", "abc");
  const UniqueFile lock = open_other("locked.bin", GENERIC_READ, 0);
  fs::path deep;
  for (int level = 0; level < 6; ++level) deep /= std::string(50, 'x');
  create_deep_directories(deep);
  const std::string paths[] = {write_file("file.bin", std::string(3 * READ_CHUNK_SIZE + 5, 'x')),
                               write_file("chunk.bin", std::string(READ_CHUNK_SIZE, 'y')),
                               write_file(deep / "long.bin", "long"), path("missing"), path("."),
                               path("locked.bin"), path("file.bin") + std::string(1, '\0')};
  const std::string read_ahead[] = {write_file("read-ahead.bin", std::string(READ_AHEAD_AFTER + 5, 'w'))};
  (void)file_md5_hex(read_ahead[0]);  // first use may load system libraries
  const std::size_t handles = open_handle_count();
  const std::size_t threads = thread_count();
  // A thread waited for can stay listed a moment after the wait has
  // returned, longer on a busy machine.
  const auto settled = [](std::size_t (*count)(), std::size_t expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (count() != expected && std::chrono::steady_clock::now() < deadline) Sleep(1);
    return count();
  };
  for (int round = 0; round < 20; ++round)
    for (const auto& p : paths) (void)file_md5_hex(p);
  for (int round = 0; round < 2; ++round) (void)file_md5_hex(read_ahead[0]);
  EXPECT_EQ(open_handle_count(), handles);
  EXPECT_EQ(settled(thread_count, threads), threads) << "threads 60 s after the jobs one after another";

  md5file_edge_cases::digest_in_burst(paths);
  md5file_edge_cases::digest_in_burst(read_ahead, 1);
  EXPECT_EQ(settled(thread_count, threads), threads) << "threads 60 s after the bursts";
  EXPECT_EQ(open_handle_count(), handles);
}

}  // namespace
}  // namespace dropsum
