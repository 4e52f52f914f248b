// A Windows test program ends when its main thread does, or its Wine server,
// whatever else its Wine session does meanwhile.
//
// Under Wine, every way out of a process (ExitProcess, TerminateProcess) and
// most waits are calls to the Wine server. Once the server has gone, such a
// call ends only the thread that makes it, and a thread in a wait stays
// blocked for good: the server's wake-up comes through a pipe whose write
// end that thread holds itself. GoogleTest keeps one such thread in every
// test program (the watcher of its thread-local values, waiting for the main
// thread's end), so a main thread ended that way left a zombie process with
// that one thread in it, and the run that waited for it hung.
//
// The watch is a thread of its own that needs no server: it sleeps without
// being alertable (Wine sleeps so without its server), looks at the main
// thread and at the server through the Linux kernel (/proc), and ends the
// process through the kernel (exit_group), which ends every thread at once.
#include "test_program_end.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace dropsum {
namespace {

#if defined(__x86_64__)
namespace linux_kernel {

// Its arguments and result are 64 bits wide (a Windows long is 32).
using Word = std::int64_t;
constexpr Word READ = 0, WRITE = 1, OPEN = 2, CLOSE = 3, GETSOCKOPT = 55, EXIT_GROUP = 231;

Word call(Word number, Word first = 0, Word second = 0, Word third = 0, Word fourth = 0, Word fifth = 0) {
  Word result;
  asm volatile("mov %5, %%r10\n\tmov %6, %%r8\n\tsyscall"
               : "=a"(result)
               : "a"(number), "D"(first), "S"(second), "d"(third), "r"(fourth), "r"(fifth)
               : "rcx", "r11", "r10", "r8", "memory");
  return result;
}

// The start of a file of /proc, or nothing if it is not there.
std::string_view read_file(const char* path, char* buffer, std::size_t size) {
  const Word file = call(OPEN, reinterpret_cast<Word>(path), 0);
  if (file < 0) return {};
  const Word count = call(READ, file, reinterpret_cast<Word>(buffer), Word(size));
  call(CLOSE, file);
  return {buffer, count > 0 ? std::size_t(count) : 0};
}

// Whether the process or thread whose stat file this is has ended: gone, or
// a zombie ('Z'; a main thread that has ended while other threads live).
bool ended(const char* stat_path) {
  char buffer[512];
  const std::string_view fields = read_file(stat_path, buffer, sizeof buffer);
  const std::size_t name_end = fields.rfind(") ");  // the name may hold ") "
  if (name_end == std::string_view::npos || name_end + 2 >= fields.size()) return true;
  const char state = fields[name_end + 2];
  return state == 'Z' || state == 'X';
}

// The Wine server: the peer of this process's socket to it; 0 if none is found.
// (A process that another Windows process started has a socket that its
// parent made: see watch_for_the_end.)
int wine_server_peer() {
  struct PeerCredentials {
    std::int32_t pid;
    std::uint32_t uid, gid;
  };
  constexpr Word SOL_SOCKET = 1, SO_PEERCRED = 17;
  for (Word descriptor = 0; descriptor < 1024; ++descriptor) {
    PeerCredentials peer{};
    std::uint32_t size = sizeof peer;
    if (call(GETSOCKOPT, descriptor, SOL_SOCKET, SO_PEERCRED, reinterpret_cast<Word>(&peer),
             reinterpret_cast<Word>(&size)) != 0 || peer.pid <= 0)
      continue;
    char buffer[64];
    const std::string comm_path = "/proc/" + std::to_string(peer.pid) + "/comm";
    if (read_file(comm_path.c_str(), buffer, sizeof buffer).starts_with("wineserver")) return peer.pid;
  }
  return 0;
}

void write_error(std::string_view text) { call(WRITE, 2, reinterpret_cast<Word>(text.data()), Word(text.size())); }

}  // namespace linux_kernel
#endif

// Wine's own answer, asked before the tests, while its server surely answers.
bool under_wine_on_linux() {
  using HostVersion = void (*)(const char** system, const char** release);
  // Through a function type of no arguments, the one that casts to any other.
  const auto host_version = reinterpret_cast<HostVersion>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_host_version")));
  if (host_version == nullptr) return false;
  const char* system = nullptr;
  const char* release = nullptr;
  host_version(&system, &release);
  return system != nullptr && std::string_view(system) == "Linux";
}

#if defined(__x86_64__)
// The Wine server's process id: found by the first test program of a run,
// and handed to the programs it starts (a death test's child, say) in the
// environment, since their sockets to the server were made by their parent.
int wine_server() {
  constexpr const char* VARIABLE = "DROPSUM_TEST_WINE_SERVER";
  char inherited[16] = {};
  if (GetEnvironmentVariableA(VARIABLE, inherited, sizeof inherited) > 0) return std::atoi(inherited);
  const int server = linux_kernel::wine_server_peer();
  if (server != 0) SetEnvironmentVariableA(VARIABLE, std::to_string(server).c_str());
  return server;
}
#endif

// The tests' result once RUN_ALL_TESTS has returned; -1 before.
std::atomic<int> tests_result{-1};

// Starts the watch (x86-64 under Wine on Linux only: elsewhere a process's
// end needs no server that can go).
void watch_for_the_end() {
#if defined(__x86_64__)
  if (!under_wine_on_linux()) return;
  // Made now, while the server answers: the watch itself calls only the kernel.
  static const int server = wine_server();
  static const std::string server_stat = "/proc/" + std::to_string(server) + "/stat";
  static const std::string server_ended =
      "test program: its Wine server (process " + std::to_string(server) +
      ") ended while its tests ran, and nothing under Wine goes on without it; the program ends with exit code 1\n";
  const auto watch = [](void*) -> DWORD {
    bool main_ended = false;
    while (!(main_ended = linux_kernel::ended("/proc/self/stat")) && !(server != 0 && linux_kernel::ended(server_stat.c_str())))
      Sleep(100);
    const int result = tests_result.load();
    if (result < 0)
      linux_kernel::write_error(main_ended ? "test program: its main thread ended before its tests did, as under Wine "
                                             "it does when a call to the Wine server fails (the server is gone); the "
                                             "program ends with exit code 1\n"
                                           : server_ended);
    linux_kernel::call(linux_kernel::EXIT_GROUP, result < 0 ? 1 : result);
    return 0;
  };
  if (server == 0) linux_kernel::write_error("test program: its Wine server was not found; only its main thread is watched\n");
  if (HANDLE thread = CreateThread(nullptr, 0, watch, nullptr, 0, nullptr)) CloseHandle(thread);
#endif
}

}  // namespace

int run_all_tests() {
  watch_for_the_end();
  tests_result = RUN_ALL_TESTS();
  return tests_result;
}

}  // namespace dropsum
