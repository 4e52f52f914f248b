// Fatal stop on Windows: report to the standard error stream, if the
// process has one, then fail-fast; no handler, no clean-up runs.
#include <windows.h>

#include "fatal.hpp"

namespace dropsum {

void fatal_stop(std::string_view report) {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error != nullptr && error != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(error, report.data(), static_cast<DWORD>(report.size()), &written, nullptr);
    WriteFile(error, "\n", 1, &written, nullptr);
  }
  // __fastfail: the interrupt Windows reserves for it, code in ecx.
  __asm__ volatile("int $0x29" : : "c"(FAIL_FAST_CODE) : "memory");
  __builtin_unreachable();
}

}  // namespace dropsum
