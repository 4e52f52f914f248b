// digest-text as a child process: one line per path with exactly the text
// the digest box would show, names that Win32 path rules would change read
// as they are (however the path is spelled, on a drive or a share), exit
// code 1 once any path failed and 2 once a write failed; and how the
// Windows entry converts its arguments.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "build_paths.hpp"
#include "digest_text.hpp"
#include "md5file/md5file.hpp"
#include "text.hpp"

#ifdef _WIN32
#include <windows.h>

#include "child_output_win32.hpp"
#include "bcrypt_md5.hpp"
#include "unique_handle_win32.hpp"
#include "verbatim_tree_win32.hpp"
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace dropsum {
namespace {

namespace fs = std::filesystem;

struct ChildRun {
  int exit_code = -1;
  std::string output;
};

// Where the child's standard output goes: a pipe the test reads, or one
// that fails every write (/dev/full; on Windows a pipe whose reader is gone).
enum class Output { CAPTURED, FAILING };

#ifdef _WIN32
// Created through the "\\?\" form, so that the name is taken as it is;
// false if the file system cannot hold it.
bool create_file(const std::string& wtf8_path, std::string_view content) {
  const std::u16string verbatim = u"\\\\?\\" + wtf8_to_utf16(wtf8_path);
  const UniqueFile file(CreateFileW(reinterpret_cast<LPCWSTR>(verbatim.c_str()), GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, 0, nullptr));
  if (!file) return false;
  DWORD written = 0;
  return WriteFile(file.get(), content.data(), DWORD(content.size()), &written, nullptr) && written == content.size();
}

// A started program with its standard output on a pipe (none when
// FAILING: the reader is gone before the child writes).
struct Child {
  UniqueHandle process;
  UniqueHandle output;
};

Child start_child(const std::string& program, const std::vector<std::string>& args, Output output) {
  // From WTF-8, so that an unpaired surrogate reaches the child as it is.
  const auto wide = [](std::string_view word) {
    const std::u16string units = wtf8_to_utf16(word);
    return std::wstring(units.begin(), units.end());
  };
  std::vector<std::wstring> words = {wide(program)};
  for (const auto& arg : args) words.push_back(wide(arg));
  std::wstring command = quoted_command(words);
  auto [read_end, write_end] = output_pipe();
  if (output == Output::FAILING) read_end.reset();
  STARTUPINFOW startup = startup_writing_to(write_end.get());
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &process);
  write_end.reset();  // the child's copy is the only writer now
  EXPECT_TRUE(started) << GetLastError();
  if (!started) return {};
  const UniqueHandle thread(process.hThread);
  return {UniqueHandle(process.hProcess), std::move(read_end)};
}

// Appends what the child writes until a line is complete; false if its
// output ended first.
bool read_line(const Child& child, std::string& text) {
  char unit = 0;
  DWORD count = 0;
  while (child.output && ReadFile(child.output.get(), &unit, 1, &count, nullptr) && count > 0) {
    text += unit;
    if (unit == '\n') return true;
  }
  return false;
}

ChildRun run_digest_text(const std::vector<std::string>& args, Output output = Output::CAPTURED) {
  const Child child = start_child(DIGEST_TEXT_EXE, args, output);
  ChildRun run;
  if (!child.process) return run;
  if (child.output) read_to_end(child.output.get(), run.output);
  WaitForSingleObject(child.process.get(), INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(child.process.get(), &code);
  run.exit_code = int(code);
  return run;
}

// The error text of a code, as the digest box (and the tool) shows it.
std::string error_text(std::int32_t code) { return std::string(ERROR_PREFIX) + IoError::from_os_code(code).text(); }

void remove_dir(const std::filesystem::path& dir) { remove_tree(L"\\\\?\\" + dir.wstring()); }
#else
void remove_dir(const std::filesystem::path& dir) { std::filesystem::remove_all(dir); }

bool create_file(const std::string& path, std::string_view content) {
  std::ofstream file(path, std::ios::binary);
  return bool(file.write(content.data(), std::streamsize(content.size())));
}

ChildRun run_digest_text(const std::vector<std::string>& args, Output output = Output::CAPTURED) {
  std::vector<char*> argv{const_cast<char*>(DIGEST_TEXT_EXE)};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  int pipe_ends[2];
  EXPECT_EQ(::pipe(pipe_ends), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output == Output::FAILING)
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
  else
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, DIGEST_TEXT_EXE, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[1]);
  ChildRun run;
  EXPECT_EQ(spawned, 0);
  char chunk[4096];
  for (ssize_t count; (count = ::read(pipe_ends[0], chunk, sizeof chunk)) > 0;) run.output.append(chunk, count);
  ::close(pipe_ends[0]);
  int status = 0;
  if (spawned == 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

// Whether anything opens a file from the watch's start on (Linux's inotify).
class OpenWatch {
 public:
  explicit OpenWatch(const std::string& path) : watch_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_NE(watch_, -1);
    EXPECT_NE(::inotify_add_watch(watch_, path.c_str(), IN_OPEN), -1) << path;
  }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;
  ~OpenWatch() { ::close(watch_); }

  bool seen() const {
    alignas(inotify_event) char events[4096];
    return ::read(watch_, events, sizeof events) > 0;
  }

 private:
  int watch_;
};
#endif

std::string utf8(const fs::path& path) {
  auto text = path.u8string();
  return {text.begin(), text.end()};
}

// A folder of this test program's own, removed with what is in it.
class DigestText : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("dropsum-digest-text-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override { remove_dir(dir_); }

  std::string path(std::string_view name) const { return utf8(dir_) + SEPARATOR + std::string(name); }
  std::string write(std::string_view name, std::string_view content) const {
    EXPECT_TRUE(create_file(path(name), content)) << name;
    return path(name);
  }

#ifdef _WIN32
  static constexpr const char* SEPARATOR = "\\";
#else
  static constexpr const char* SEPARATOR = "/";
#endif
  fs::path dir_;
};

// The lines of several paths: each one's path as given, ": ", its text.
std::string labelled(const std::vector<std::string>& paths, const std::vector<std::string>& texts) {
  std::string lines;
  for (std::size_t i = 0; i < paths.size(); ++i) lines += paths[i] + ": " + texts[i] + "\n";
  return lines;
}

TEST_F(DigestText, PrintsOneResultLinePerPathNamingThePathWhenThereAreSeveral) {
  const std::string abc = write("abc.txt", "abc");
  const std::string empty = write("empty.bin", "");
  const std::string chinese = write("文件 名.bin", "message digest");
  const std::string missing = path("missing.bin");
  const std::string missing_line = digest_result_text(file_md5_hex(missing));
  ASSERT_TRUE(missing_line.starts_with(ERROR_PREFIX));
  const std::string abc_md5 = "900150983cd24fb0d6963f7d28e17f72";

  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string output;
  };
  const Case cases[] = {
      {{abc}, 0, abc_md5 + "\n"},  // one path: the box's text alone
      {{missing}, 1, missing_line + "\n"},
      {{abc, empty, chinese},
       0,
       labelled({abc, empty, chinese},
                {abc_md5, "d41d8cd98f00b204e9800998ecf8427e", "f96b697d7cb7938d525a2f31aaf161d0"})},
      {{missing, abc}, 1, labelled({missing, abc}, {missing_line, abc_md5})},  // goes on after a failure
      {{abc, missing}, 1, labelled({abc, missing}, {abc_md5, missing_line})},
      {{abc, abc}, 0, labelled({abc, abc}, {abc_md5, abc_md5})},  // a path given twice, twice
      {{"--name", abc}, 0, "abc.txt\n"},
      {{"--name", abc, chinese}, 0, labelled({abc, chinese}, {"abc.txt", "文件 名.bin"})},
  };
  for (const auto& c : cases) {
    const ChildRun run = run_digest_text(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.args.front();
    EXPECT_EQ(run.output, c.output);
  }
}

TEST_F(DigestText, HelpAloneSaysHowTheLinesAreMade) {
  const ChildRun help = run_digest_text({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(help.output.starts_with("usage: digest-text [--name] PATH...\n")) << help.output;
  EXPECT_NE(help.output.find("each line is\nthe path as given"), std::string::npos) << help.output;
  // Beside a path it is a path: here a file of that name that is not there.
  const ChildRun beside = run_digest_text({"--help", write("abc.txt", "abc")});
  EXPECT_EQ(beside.exit_code, EXIT_PATH_FAILED);
  EXPECT_TRUE(beside.output.starts_with("--help: " + std::string(ERROR_PREFIX))) << beside.output;
}

// Side by side with the name it would become under Win32 path rules, each
// name is digested (and named) as it is.
TEST_F(DigestText, NamesWithTrailingDotsSpacesOrDeviceNamesAreTheirOwnFiles) {
  const std::vector<std::string> paths{write("name", "a"), write("name.", "abc"), write("name ", "message digest"),
                                       write("nul.txt", "abcdefghijklmnopqrstuvwxyz"), write("con", "")};
  const ChildRun digests = run_digest_text(paths);
  EXPECT_EQ(digests.exit_code, 0);
  EXPECT_EQ(digests.output, labelled(paths, {"0cc175b9c0f1b6a831c399e269772661", "900150983cd24fb0d6963f7d28e17f72",
                                             "f96b697d7cb7938d525a2f31aaf161d0", "c3fcd3d76192e4007dfb496cca67e13b",
                                             "d41d8cd98f00b204e9800998ecf8427e"}));
  std::vector<std::string> name_args{"--name"};
  name_args.insert(name_args.end(), paths.begin(), paths.end());
  const ChildRun names = run_digest_text(name_args);
  EXPECT_EQ(names.exit_code, 0);
  EXPECT_EQ(names.output, labelled(paths, {"name", "name.", "name ", "nul.txt", "con"}));
}

#ifdef _WIN32
// What the tool prints for look-alike spellings: each path with the digest
// of its own file's name.
std::string look_alike_digests(const std::vector<Spelling>& spellings) {
  std::string lines;
  for (const Spelling& spelling : spellings) lines += spelling.path + ": " + bcrypt_md5_hex(spelling.name) + "\n";
  return lines;
}

std::vector<std::string> paths_of(const std::vector<Spelling>& spellings) {
  std::vector<std::string> paths;
  for (const Spelling& spelling : spellings) paths.push_back(spelling.path);
  return paths;
}

// "a." beside "a", "b " beside "b", and "con": the tool reads the file each
// spelling names, absolute or relative to its current directory.
TEST_F(DigestText, EverySpellingReadsTheLookAlikeItNames) {
  write_look_alikes(L"\\\\?\\" + dir_.wstring());
  const std::vector<Spelling> spellings = look_alike_spellings(utf8(dir_));
  const CurrentDirectory inside(dir_);
  const ChildRun run = run_digest_text(paths_of(spellings));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, look_alike_digests(spellings));
}

// Real files on a network share: look-alikes spelled in every way, a path
// past MAX_PATH, a missing file and a folder.
TEST(DigestTextShare, ReadsRealFilesOnAShare) {
  const TestShare share(L"dropsum-digest-text-" + std::to_wstring(GetCurrentProcessId()));
  if (!share.under_wine()) GTEST_SKIP() << "no Wine prefix to serve a share from";
  ASSERT_TRUE(share.served()) << GetLastError();
  const std::string unc = utf8(share.unc());
  const auto deep_file = share.write_deep_file("deep on the share");
  ASSERT_TRUE(deep_file) << deep_file.error();
  write_look_alikes(share.folder() + L"\\dir");
  const std::string long_path = utf8(*deep_file);
  ASSERT_GT(long_path.size(), 300u);

  const std::vector<std::string> paths{long_path, "\\\\?\\UNC" + long_path.substr(1), unc + "\\dir\\missing",
                                       unc + "\\dir"};
  const ChildRun run = run_digest_text(paths);
  EXPECT_EQ(run.exit_code, EXIT_PATH_FAILED);
  EXPECT_EQ(run.output, labelled(paths, {bcrypt_md5_hex("deep on the share"), bcrypt_md5_hex("deep on the share"),
                                         error_text(2), error_text(5)}));  // not found; a folder, refused by the open

  const std::vector<Spelling> spellings = look_alike_spellings(unc + "\\dir");
  const CurrentDirectory inside(share.unc() + L"\\dir");
  const ChildRun spelled = run_digest_text(paths_of(spellings));
  EXPECT_EQ(spelled.exit_code, 0);
  EXPECT_EQ(spelled.output, look_alike_digests(spellings));
}

// The cells of the README's error-table row whose first cell starts with
// START, trimmed; none if there is no such row.
std::vector<std::string> readme_error_row(std::string_view start) {
  std::ifstream readme(build_path(DROPSUM_SOURCE_DIR "/README.md"));
  std::vector<std::string> cells;
  for (std::string line; std::getline(readme, line);) {
    if (!line.starts_with("| " + std::string(start))) continue;
    std::stringstream row(line.substr(1));
    for (std::string cell; std::getline(row, cell, '|');) {
      const auto first = cell.find_first_not_of(' ');
      cells.push_back(first == std::string::npos ? "" : cell.substr(first, cell.find_last_not_of(' ') + 1 - first));
    }
    break;
  }
  return cells;
}

bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// What the README's error table says a device given to the tool shows (its
// code, and the text under Wine), and that the same name without the device
// prefix is a file in the current folder: what the tool does.
TEST_F(DigestText, ReadmeDeviceRowIsWhatTheToolShows) {
  const std::vector<std::string> row = readme_error_row("A device");
  ASSERT_EQ(row.size(), 4u) << "no device row of four cells in README.md's error table";
  std::smatch device, plain;
  ASSERT_TRUE(std::regex_search(row[0], device, std::regex(R"(`(\\\\[^`]+)`)"))) << row[0];
  ASSERT_TRUE(std::regex_search(row[0], plain, std::regex(R"(plain `([^`]+)` [^|]*code ([0-9]+))"))) << row[0];
  const int device_code = std::stoi(row[1]);

  const CurrentDirectory inside(dir_);  // empty: no file of the plain name
  const ChildRun run = run_digest_text({device[1], plain[1]});
  EXPECT_EQ(run.exit_code, EXIT_PATH_FAILED);
  EXPECT_EQ(run.output, labelled({device[1], plain[1]}, {error_text(device_code), error_text(std::stoi(plain[2]))}));
  if (under_wine()) {
    EXPECT_TRUE(IoError::from_os_code(device_code).text().starts_with(row[2] + " ")) << "README: " << row[2];
  }
}

// window-probe hold-file on a file: from its "holding" line on, the file is
// open without sharing until the probe is ended.
class HeldFile {
 public:
  explicit HeldFile(const std::string& path)
      : probe_(start_child(WINDOW_PROBE_EXE, {"hold-file", "--path", path, "--seconds", "600"}, Output::CAPTURED)) {
    // Its output ended without a whole line: it ended, and how is said.
    if (!read_line(probe_, line_) && probe_.process) {
      DWORD code = 0;
      const bool ended = WaitForSingleObject(probe_.process.get(), 60000) == WAIT_OBJECT_0 &&
                         GetExitCodeProcess(probe_.process.get(), &code);
      line_ += ended ? " (window-probe ended with exit code " + std::to_string(code) + ")"
                     : " (window-probe's output ended, the program did not)";
    }
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile() {
    if (!probe_.process) return;
    TerminateProcess(probe_.process.get(), 0);
    WaitForSingleObject(probe_.process.get(), INFINITE);
  }
  bool holding() const { return line_.starts_with("holding "); }
  const std::string& line() const { return line_; }

 private:
  Child probe_;
  std::string line_;
};

// The other rows of the README's error table, tried as the README says: the
// tool on a file that is not there, on a folder and on a drive, and on a
// file that window-probe hold-file holds. Each gives the row's code, and
// under Wine the row's text.
TEST_F(DigestText, ReadmeErrorRowsAreWhatTheToolsShow) {
  const std::string held = write("report.txt", "held");
  const std::string readable = digest_result_text(file_md5_hex(held));
  const HeldFile holder(held);
  ASSERT_TRUE(holder.holding()) << holder.line();
  struct Row {
    const char* start;
    std::vector<std::string> paths;
  };
  const Row rows[] = {
      {"A file that is no longer there", {path("report.txt.old")}},
      {"A folder", {utf8(dir_), "C:\\"}},
      {"A file that another program holds open", {held}},
  };
  for (const Row& r : rows) {
    const std::vector<std::string> row = readme_error_row(r.start);
    ASSERT_EQ(row.size(), 4u) << "no row of four cells in README.md's error table for: " << r.start;
    const int code = std::stoi(row[1]);
    for (const std::string& path : r.paths) {
      const ChildRun run = run_digest_text({path});
      EXPECT_EQ(run.exit_code, EXIT_PATH_FAILED) << path;
      EXPECT_EQ(run.output, error_text(code) + "\n") << path;
    }
    if (under_wine()) {
      EXPECT_TRUE(IoError::from_os_code(code).text().starts_with(row[2] + " ")) << "README: " << row[2];
    }
  }
  EXPECT_EQ(readable, bcrypt_md5_hex("held")) << "the file before it was held";
}
#endif

// An unpaired surrogate in a path argument reaches the open unit for unit:
// the file is read where the file system holds such a name, and otherwise
// the tool fails as the in-process open of those units does; never the file
// with U+FFFD in their place.
TEST_F(DigestText, PathWithUnpairedSurrogateIsOpenedAsItIs) {
  write("lone-\xef\xbf\xbd.txt", "the replaced name");
  const std::string lone = path("lone-\xed\xa0\x80.txt");
  const bool held = create_file(lone, "abc");
  const ChildRun run = run_digest_text({lone});
  EXPECT_EQ(run.output, digest_result_text(file_md5_hex(lone)) + "\n");
  if (held) {
    EXPECT_EQ(run.output, "900150983cd24fb0d6963f7d28e17f72\n");
    EXPECT_EQ(run.exit_code, 0);
  } else {
    EXPECT_TRUE(run.output.starts_with(ERROR_PREFIX)) << run.output;
    EXPECT_EQ(run.exit_code, EXIT_PATH_FAILED);
  }
}

TEST(DigestTextArgs, PathsKeepEveryUnitNamesAreDecodedStrictly) {
  const std::u16string lone{u'a', 0xD800, u'b'};
  const std::u16string_view paths[] = {u"Z:\\x\\\u6587.txt", lone};
  EXPECT_EQ(digest_text_args(paths), (std::vector<std::string>{"Z:\\x\\\xe6\x96\x87.txt", "a\xed\xa0\x80" "b"}));
  const std::u16string_view names[] = {u"--name", u"Z:\\x\\\u6587.txt", lone};
  EXPECT_EQ(digest_text_args(names),
            (std::vector<std::string>{"--name", "Z:\\x\\\xe6\x96\x87.txt", std::string(LONE_SURROGATE_TEXT)}));
}

TEST_F(DigestText, FailedWriteExitsWithItsOwnCode) {
  const std::string abc = write("abc.txt", "abc");
  const std::string missing = path("missing.bin");
  std::vector<std::string> past_the_buffer(300, abc);
  past_the_buffer.push_back(write("unread.txt", "never read"));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
  };
  const Case cases[] = {
      {"one digest", {abc}, EXIT_WRITE_FAILED},
      {"a failed path as well", {missing}, EXIT_WRITE_FAILED},
      {"names", {"--name", abc}, EXIT_WRITE_FAILED},
      {"several paths", {abc, missing}, EXIT_WRITE_FAILED},
      {"the usage", {"--help"}, EXIT_WRITE_FAILED},
      {"more lines than the output buffer holds", std::vector<std::string>(300, abc), EXIT_WRITE_FAILED},
      {"a file after them, never read", past_the_buffer, EXIT_WRITE_FAILED},
      {"nothing to write", {}, 0},
      {"no names to write", {"--name"}, 0},
  };
#ifndef _WIN32
  // Linux tells a bystander that a file was opened (inotify); Windows does not.
  const OpenWatch unread(past_the_buffer.back());
#endif
  for (const auto& c : cases) EXPECT_EQ(run_digest_text(c.args, Output::FAILING).exit_code, c.exit_code) << c.name;
#ifndef _WIN32
  EXPECT_FALSE(unread.seen()) << "a file was read after the output failed";
#endif
}

}  // namespace
}  // namespace dropsum
