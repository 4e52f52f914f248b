// A test program ends when its main thread does, whatever its Wine session
// does meanwhile.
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
// thread through the Linux kernel (/proc), and ends the process through the
// kernel (exit_group), which ends every thread at once.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dropsum {

#if defined(__x86_64__)
namespace linux_kernel {

// Its arguments and result are 64 bits wide (a Windows long is 32).
using Word = std::int64_t;
constexpr Word READ = 0, WRITE = 1, OPEN = 2, CLOSE = 3, EXIT_GROUP = 231;

inline Word call(Word number, Word first = 0, Word second = 0, Word third = 0) {
  Word result;
  asm volatile("syscall"
               : "=a"(result)
               : "a"(number), "D"(first), "S"(second), "d"(third)
               : "rcx", "r11", "memory");
  return result;
}

// The state letter of this process's main thread, which is the process's
// first thread under Wine: 'Z' once it has ended while other threads live.
inline char main_thread_state() {
  const Word file = call(OPEN, reinterpret_cast<Word>("/proc/self/stat"), 0);
  if (file < 0) return '?';
  char stat[512];
  const Word size = call(READ, file, reinterpret_cast<Word>(stat), sizeof stat);
  call(CLOSE, file);
  const std::string_view fields(stat, size > 0 ? std::size_t(size) : 0);
  const std::size_t name_end = fields.rfind(") ");  // the name may hold ") "
  return name_end == std::string_view::npos || name_end + 2 >= fields.size() ? '?' : fields[name_end + 2];
}

inline void write_error(std::string_view text) { call(WRITE, 2, reinterpret_cast<Word>(text.data()), Word(text.size())); }

}  // namespace linux_kernel
#endif

// Wine's own answer, asked before the tests, while its server surely answers.
inline bool under_wine_on_linux() {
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

// The tests' result once RUN_ALL_TESTS has returned; -1 before.
inline std::atomic<int> tests_result{-1};

// Starts the watch (x86-64 under Wine on Linux only: elsewhere a process's
// end needs no server that can go).
inline void watch_main_thread() {
#if defined(__x86_64__)
  if (!under_wine_on_linux()) return;
  const auto watch = [](void*) -> DWORD {
    while (linux_kernel::main_thread_state() != 'Z') Sleep(100);
    const int result = tests_result.load();
    if (result < 0)
      linux_kernel::write_error(
          "test program: its main thread ended before its tests did, as under Wine it does when a call to "
          "the Wine server fails (the server is gone); the program ends with exit code 1\n");
    linux_kernel::call(linux_kernel::EXIT_GROUP, result < 0 ? 1 : result);
    return 0;
  };
  if (HANDLE thread = CreateThread(nullptr, 0, watch, nullptr, 0, nullptr)) CloseHandle(thread);
#endif
}

}  // namespace dropsum
