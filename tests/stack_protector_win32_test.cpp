// The stack protector as a running program meets it: a failed stack-cookie
// or checked-copy check ends the process at once with its own fail-fast,
// also in a window procedure run for a message sent from another thread,
// where the system's callback dispatch swallows an ordinary exception; and
// the cookie is seeded anew for each process before its first constructor,
// from a source that loads no crypto provider, and a seed that cannot be
// made stops the process there. Each case runs a child as a
// debuggee, which shows the fail-fast's code as well as the exit code, and
// the DLLs the child loads.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "text.hpp"
#include "child_output_win32.hpp"
#include "unique_handle_win32.hpp"

namespace dropsum {
namespace {

using namespace std::chrono_literals;

constexpr auto CHILD_DEADLINE = 60s;
// The child's exit codes when it went on after the failure, and when it
// found no cookie to smash.
constexpr DWORD RAN_ON = 3, NO_CHECK = 4;

struct ChildEnd {
  bool ended_in_time = false;
  DWORD exit_code = 0;
  // The code of every fail-fast the child raised, in order.
  std::vector<ULONG_PTR> fail_fast_codes;
  // The file name of every DLL it loaded, lower-cased.
  std::vector<std::string> loaded_dlls;
  std::string output;
};

DWORD milliseconds_until(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
}

std::string dll_file_name(HANDLE file) {
  wchar_t path[MAX_PATH + 1] = {};
  const DWORD length = GetFinalPathNameByHandleW(file, path, MAX_PATH, FILE_NAME_NORMALIZED);
  if (length == 0 || length > MAX_PATH) return "(unknown)";
  std::string name = text_from_system_units(reinterpret_cast<const char16_t*>(path));
  name.erase(0, name.find_last_of('\\') + 1);
  std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name;
}

// Runs a child to its end as a debuggee: every exception but the loader's
// breakpoint is passed back to the child unhandled, as without a debugger.
// One that has not ended by the deadline is ended.
ChildEnd run_debuggee(std::wstring command) {
  auto [read_end, write_end] = output_pipe();
  STARTUPINFOW startup = startup_writing_to(write_end.get());
  PROCESS_INFORMATION process{};
  ChildEnd end;
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr,
                      &startup, &process)) {
    ADD_FAILURE() << "cannot start " << STACK_PROTECTOR_CHILD_EXE << ": error " << GetLastError();
    return end;
  }
  const UniqueHandle child(process.hProcess), child_thread(process.hThread);
  write_end.reset();

  auto deadline = std::chrono::steady_clock::now() + CHILD_DEADLINE;
  end.ended_in_time = true;
  for (bool exited = false; !exited;) {
    DEBUG_EVENT event{};
    if (!WaitForDebugEvent(&event, milliseconds_until(deadline))) {
      if (!end.ended_in_time) {
        ADD_FAILURE() << "the child did not end even when ended";
        return end;
      }
      end.ended_in_time = false;
      TerminateProcess(child.get(), 1);
      deadline = std::chrono::steady_clock::now() + CHILD_DEADLINE;
      continue;
    }
    DWORD continue_status = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        if (event.u.CreateProcessInfo.hFile != nullptr) CloseHandle(event.u.CreateProcessInfo.hFile);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile != nullptr) {
          end.loaded_dlls.push_back(dll_file_name(event.u.LoadDll.hFile));
          CloseHandle(event.u.LoadDll.hFile);
        }
        break;
      case EXCEPTION_DEBUG_EVENT: {
        const EXCEPTION_RECORD& record = event.u.Exception.ExceptionRecord;
        if (record.ExceptionCode == STATUS_BREAKPOINT) break;
        if (record.ExceptionCode == static_cast<DWORD>(STATUS_STACK_BUFFER_OVERRUN)) {
          end.fail_fast_codes.push_back(record.NumberParameters > 0 ? record.ExceptionInformation[0] : ~ULONG_PTR{0});
        }
        continue_status = DBG_EXCEPTION_NOT_HANDLED;
        break;
      }
      case EXIT_PROCESS_DEBUG_EVENT:
        end.exit_code = event.u.ExitProcess.dwExitCode;
        exited = true;
        break;
      default:
        break;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, continue_status);
  }
  read_to_end(read_end.get(), end.output);
  return end;
}

ChildEnd run_child(std::wstring_view mode) {
  return run_debuggee(quoted_command({L"" STACK_PROTECTOR_CHILD_EXE, std::wstring(mode)}));
}

std::string exit_code_text(DWORD code) {
  return hex_padded(code, 8)
      .append(code == RAN_ON ? " (went on after the failure)" : code == NO_CHECK ? " (no cookie to smash)" : "");
}

// Each kind of failed check, where libssp's ordinary exception ends the
// process (on the main thread, as a crash) and where it is swallowed (in
// the procedure run for a message that a worker sent).
TEST(StackProtector, AFailedCheckEndsTheProcessWithItsFailFastWhereverItHappens) {
  struct FailedCheck {
    const wchar_t* mode;
    ULONG_PTR fail_fast_code;
    const char* what;
  };
  const FailedCheck checks[] = {
      {L"smash", FAST_FAIL_STACK_COOKIE_CHECK_FAILURE, "a smashed cookie on the main thread"},
      {L"sent-smash", FAST_FAIL_STACK_COOKIE_CHECK_FAILURE, "a smashed cookie in a procedure run for a sent message"},
      {L"sent-copy", FAST_FAIL_RANGE_CHECK_FAILURE, "a checked copy too large, in a procedure run for a sent message"},
  };
  for (const auto& check : checks) {
    const ChildEnd end = run_child(check.mode);
    EXPECT_TRUE(end.ended_in_time) << check.what << ": still running after 20 s";
    EXPECT_EQ(exit_code_text(end.exit_code), exit_code_text(STATUS_STACK_BUFFER_OVERRUN)) << check.what;
    EXPECT_EQ(end.fail_fast_codes, std::vector<ULONG_PTR>{check.fail_fast_code}) << check.what;
  }
}

// The harness itself: the worker's message reaches the procedure, and the
// child ends normally when nothing fails there.
TEST(StackProtector, TheSentMessageRunsTheProcedureAndEndsTheChildWhenNothingFails) {
  const ChildEnd end = run_child(L"sent-nothing");
  EXPECT_TRUE(end.ended_in_time) << "still running after 20 s";
  EXPECT_EQ(exit_code_text(end.exit_code), exit_code_text(0));
  EXPECT_TRUE(end.fail_fast_codes.empty());
}

struct CookieSeen {
  std::uint64_t at_first_constructor = 0, in_main = 0;
};

CookieSeen cookie_of_a_run() {
  const ChildEnd end = run_child(L"cookie");
  EXPECT_EQ(exit_code_text(end.exit_code), exit_code_text(0));
  std::smatch match;
  const std::regex report(R"(first constructor ([0-9a-f]{16})\r?\nmain ([0-9a-f]{16})\r?\n)");
  if (!std::regex_match(end.output, match, report)) {
    ADD_FAILURE() << "unexpected report: " << end.output;
    return {};
  }
  return {std::stoull(match[1], nullptr, 16), std::stoull(match[2], nullptr, 16)};
}

// Seeded before the earliest constructor (so before main and everything it
// calls), not zero, and another value in another process.
TEST(StackProtector, SeedsTheCookieForEachProcessBeforeItsFirstConstructor) {
  const CookieSeen first = cookie_of_a_run();
  const CookieSeen second = cookie_of_a_run();
  for (const CookieSeen& run : {first, second}) {
    EXPECT_NE(run.in_main, 0u);
    EXPECT_EQ(hex_padded(run.at_first_constructor, 16), hex_padded(run.in_main, 16)) << "seeded after a constructor";
  }
  // All 64 bits random: each half differs between the two (a chance of
  // 2^-32 each that a random one does not).
  EXPECT_NE(first.in_main >> 32, second.in_main >> 32) << "the same high half in two processes";
  EXPECT_NE(first.in_main & 0xFFFFFFFF, second.in_main & 0xFFFFFFFF) << "the same low half in two processes";
}

// A cookie everyone knows is worse than no program: with its random source
// refusing (the child's import of it replaced before the seed is made), the
// process ends with the cookie's own fail-fast before it reaches main.
TEST(StackProtector, ASeedThatCannotBeMadeStopsTheProcess) {
  const ChildEnd end = run_child(L"seed-refused");
  EXPECT_TRUE(end.ended_in_time) << "still running after 20 s";
  EXPECT_EQ(end.output, "random source refused\n") << "the seed never asked the refusing source";
  EXPECT_EQ(exit_code_text(end.exit_code), exit_code_text(STATUS_STACK_BUFFER_OVERRUN));
  EXPECT_EQ(end.fail_fast_codes, std::vector<ULONG_PTR>{FAST_FAIL_GS_COOKIE_INIT});
}

// The seed loads no crypto provider: a start of digest-text on an empty
// file loads none of what CryptGenRandom brings in.
TEST(StackProtector, TheSeedLoadsNoCryptoProvider) {
  wchar_t folder[MAX_PATH + 1] = {}, empty_file[MAX_PATH + 1] = {};
  ASSERT_NE(GetTempPathW(MAX_PATH, folder), 0u);
  ASSERT_NE(GetTempFileNameW(folder, L"dst", 0, empty_file), 0u);  // creates it, empty
  const ChildEnd end = run_debuggee(quoted_command({L"" DIGEST_TEXT_EXE, empty_file}));
  DeleteFileW(empty_file);
  EXPECT_TRUE(end.ended_in_time) << "still running after 20 s";
  EXPECT_EQ(end.output, "d41d8cd98f00b204e9800998ecf8427e\n");
  EXPECT_THAT(end.loaded_dlls, testing::Contains("kernel32.dll")) << "no DLL load seen at all";
  for (const char* provider : {"rsaenh.dll", "crypt32.dll", "bcrypt.dll"}) {
    EXPECT_THAT(end.loaded_dlls, testing::Not(testing::Contains(provider)));
  }
}

}  // namespace
}  // namespace dropsum
