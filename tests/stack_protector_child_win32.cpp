// A child for the stack protector's tests, built with the program's flags
// and its stack protector. It fails a check where it is told to and says
// whether it ran on:
//   stack-protector-child cookie        prints the stack cookie as the first
//                                       constructor saw it and as main sees it
//   stack-protector-child smash         overflows a local array into the
//                                       cookie, on the main thread
//   stack-protector-child sent-smash    the same, in a window procedure run
//                                       for a message a worker thread sent
//   stack-protector-child sent-copy     a checked copy larger than its
//                                       destination, in that procedure
//   stack-protector-child sent-nothing  that message and procedure, harmless
//   stack-protector-child seed-refused  its random source refuses the seed
//                                       of the cookie, and says so
// Exit code 0: done (for sent-nothing, the procedure ran); RAN_ON: the
// process went on after a failed check or a seed that was not made;
// NO_CHECK: no cookie to smash; USAGE: no such mode.
#include <windows.h>
// After windows.h, which they need.
#include <ntsecapi.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>

extern "C" std::uintptr_t __stack_chk_guard;
// This program's import address table entry for advapi32's SystemFunction036
// (RtlGenRandom), the seed's random source.
extern "C" BOOLEAN(WINAPI* __imp_SystemFunction036)(PVOID, ULONG);

namespace {

constexpr int RAN_ON = 3;
constexpr int USAGE = 2;
constexpr int NO_CHECK = 4;
constexpr UINT WM_FAIL_A_CHECK = WM_APP;
constexpr UINT WM_WORKER_DONE = WM_APP + 1;

std::uintptr_t cookie_at_first_constructor = 0;

// The random source of seed-refused. It runs before the cookie is seeded.
__attribute__((no_stack_protector)) BOOLEAN WINAPI refused_random(PVOID, ULONG) {
  static const char said[] = "random source refused\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), said, sizeof said - 1, &written, nullptr);
  return FALSE;
}

// For seed-refused, the import of the seed's random source replaced by
// refused_random, in the C start's initialiser table just before the
// program's seeding (.CRT$XIB): the table runs in the order of the section
// names, after the loader has filled the imports.
__attribute__((no_stack_protector)) void refuse_the_seed_where_told() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  const bool told = argv != nullptr && argc == 2 && std::wstring_view(argv[1]) == L"seed-refused";
  LocalFree(argv);
  if (!told) return;
  DWORD protection = 0;
  if (!VirtualProtect(&__imp_SystemFunction036, sizeof __imp_SystemFunction036, PAGE_READWRITE, &protection)) return;
  __imp_SystemFunction036 = refused_random;
  VirtualProtect(&__imp_SystemFunction036, sizeof __imp_SystemFunction036, protection, &protection);
}
__attribute__((section(".CRT$XIAB"), used)) void (*const REFUSE_THE_SEED_WHERE_TOLD)() = refuse_the_seed_where_told;

// The earliest constructor a program can have: a seed made by a constructor
// (or later) would not be in the cookie yet.
__attribute__((constructor(101))) void note_cookie_at_first_constructor() {
  cookie_at_first_constructor = __stack_chk_guard;
}

// Read at run time, so that the compiler knows neither how far the writes
// go nor how much is copied, and keeps the array, the writes and the check.
volatile std::size_t bytes_to_copy = 0;

// The frame's copy of the cookie: GCC stores the cookie as it is, clang (as
// MSVC does) XORed with the stack pointer, a little below the array.
bool is_the_cookie(std::uintptr_t word, const char* array) {
  const std::uintptr_t difference = word ^ __stack_chk_guard;
  const auto at = reinterpret_cast<std::uintptr_t>(array);
  return difference == 0 || (difference <= at && at - difference < 4096);
}

// Writes past the end of its array up to and through the cookie, and no
// further: the compilers place the cookie above a function's arrays, but
// not all at the same distance (GCC leaves a gap), and with libssp the
// failure is an exception whose unwinding needs the return address intact.
// False when no cookie is found there: the compiler emitted no check.
__attribute__((noinline)) bool overflow_into_the_cookie() {
  char local[16] = {};
  // Volatile, both the pointer and what it points to: no write is dropped.
  volatile char* volatile writer = local;
  for (std::size_t offset = sizeof local; offset < 128; offset += sizeof(std::uintptr_t)) {
    std::uintptr_t word = 0;
    for (std::size_t i = 0; i < sizeof word; ++i) {
      word |= std::uintptr_t{static_cast<unsigned char>(writer[offset + i])} << (8 * i);
    }
    if (!is_the_cookie(word, local)) continue;
    for (std::size_t i = sizeof local; i < offset + sizeof word; ++i) writer[i] = 'x';
    return true;
  }
  return false;
}

// memcpy into an array of known size, with a size known only at run time:
// the checked copy __memcpy_chk.
__attribute__((noinline)) void copy_too_much() {
  char destination[16];
  static const char source[64] = "forty bytes, more than sixteen of them..";
  std::memcpy(destination, source, bytes_to_copy);
  std::printf("%.1s", destination);
}

bool harmless_ran = false;
bool no_check = false;

// False when there was no check to fail.
bool fail_the_check(WPARAM what) {
  if (what == 'S') return overflow_into_the_cookie();
  if (what == 'C') {
    bytes_to_copy = 40;
    copy_too_much();
    return true;
  }
  harmless_ran = true;
  return true;
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_FAIL_A_CHECK) {
    if (!fail_the_check(wparam)) no_check = true;
    return 0;
  }
  if (message == WM_WORKER_DONE) {
    PostQuitMessage(no_check ? NO_CHECK : harmless_ran ? 0 : RAN_ON);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// A message-only window; a worker sends it the message, so that the
// procedure runs inside this thread's GetMessageW, from the system's
// callback dispatch.
int fail_in_a_sent_message(WPARAM what) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"StackProtectorChild";
  if (RegisterClassW(&window_class) == 0) return USAGE;
  HWND window = CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                window_class.hInstance, nullptr);
  if (window == nullptr) return USAGE;
  std::thread worker([window, what] {
    SendMessageW(window, WM_FAIL_A_CHECK, what, 0);
    PostMessageW(window, WM_WORKER_DONE, 0, 0);
  });
  MSG message;
  int exit_code = RAN_ON;
  for (BOOL got; (got = GetMessageW(&message, nullptr, 0, 0)) != 0 && got != -1;) DispatchMessageW(&message);
  if (message.message == WM_QUIT) exit_code = static_cast<int>(message.wParam);
  worker.join();
  DestroyWindow(window);
  return exit_code;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return USAGE;
  const std::wstring_view mode = argv[1];
  if (mode == L"cookie") {
    std::printf("first constructor %016llx\nmain %016llx\n",
                static_cast<unsigned long long>(cookie_at_first_constructor),
                static_cast<unsigned long long>(__stack_chk_guard));
    return 0;
  }
  if (mode == L"smash") {
    return fail_the_check('S') ? RAN_ON : NO_CHECK;
  }
  if (mode == L"sent-smash") return fail_in_a_sent_message('S');
  if (mode == L"sent-copy") return fail_in_a_sent_message('C');
  if (mode == L"sent-nothing") return fail_in_a_sent_message('N');
  if (mode == L"seed-refused") return RAN_ON;
  return USAGE;
}
