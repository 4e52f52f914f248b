// digest-text as a child process: one line per path with exactly the text
// the digest box would show, and exit code 1 once any path failed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "md5file/md5file.hpp"

#ifdef _WIN32
#include <windows.h>

#include "text.hpp"
#else
#include <spawn.h>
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

#ifdef _WIN32
ChildRun run_digest_text(const std::vector<std::string>& args) {
  // Every argument quoted; none of them holds a quote or ends in a backslash.
  std::u16string command;
  const auto add_quoted = [&](std::string_view word) {
    if (!command.empty()) command += u' ';
    command.append(u"\"").append(utf8_to_utf16(word)).append(u"\"");
  };
  add_quoted(DIGEST_TEXT_EXE);
  for (const auto& arg : args) add_quoted(arg);
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  EXPECT_TRUE(CreatePipe(&read_end, &write_end, &inheritable, 0));
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(nullptr, reinterpret_cast<LPWSTR>(command.data()), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &process);
  CloseHandle(write_end);
  ChildRun run;
  EXPECT_TRUE(started) << GetLastError();
  if (started) {
    char chunk[4096];
    DWORD count = 0;
    while (ReadFile(read_end, chunk, sizeof chunk, &count, nullptr) && count > 0) run.output.append(chunk, count);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    run.exit_code = int(code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(read_end);
  return run;
}
#else
ChildRun run_digest_text(const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(DIGEST_TEXT_EXE)};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  int pipe_ends[2];
  EXPECT_EQ(::pipe(pipe_ends), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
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
#endif

std::string utf8(const fs::path& path) {
  auto text = path.u8string();
  return {text.begin(), text.end()};
}

TEST(DigestText, PrintsOneResultLinePerPath) {
  const fs::path dir = fs::temp_directory_path() / "dropsum-digest-text-test";
  fs::create_directories(dir);
  const auto write = [&](const char8_t* name, std::string_view content) {
    std::ofstream(dir / name, std::ios::binary).write(content.data(), std::streamsize(content.size()));
    return utf8(dir / name);
  };
  const std::string abc = write(u8"abc.txt", "abc");
  const std::string empty = write(u8"empty.bin", "");
  const std::string chinese = write(u8"文件 名.bin", "message digest");
  const std::string missing = utf8(dir / "missing.bin");
  const std::string missing_line = digest_result_text(file_md5_hex(missing));
  ASSERT_TRUE(missing_line.starts_with(ERROR_PREFIX));

  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string output;
  };
  const Case cases[] = {
      {{abc, empty, chinese},
       0,
       "900150983cd24fb0d6963f7d28e17f72\nd41d8cd98f00b204e9800998ecf8427e\nf96b697d7cb7938d525a2f31aaf161d0\n"},
      {{missing, abc}, 1, missing_line + "\n900150983cd24fb0d6963f7d28e17f72\n"},  // goes on after a failure
      {{abc, missing}, 1, "900150983cd24fb0d6963f7d28e17f72\n" + missing_line + "\n"},
  };
  for (const auto& c : cases) {
    const ChildRun run = run_digest_text(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.output, c.output);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace dropsum
