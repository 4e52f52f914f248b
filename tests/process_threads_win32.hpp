// The threads of this process, counted from a system snapshot, for tests
// that check that nothing was left running.
#pragma once

#include <windows.h>
#include <tlhelp32.h>

#include <cstddef>

#include "unique_handle_win32.hpp"

namespace dropsum {

inline std::size_t thread_count() {
  const UniqueFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  std::size_t count = 0;
  for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  }
  return count;
}

}  // namespace dropsum
