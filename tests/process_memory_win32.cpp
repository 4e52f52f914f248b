// Committed private memory on Windows: the process's commit charge.
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include "process_memory.hpp"

namespace dropsum {

// PagefileUsage is the commit charge, as PrivateUsage is too on Windows;
// Wine 8 gives 0 for the latter, and for the former the process's private
// pages in memory or swapped out (a job's buffer is written whole there).
std::uint64_t committed_private_bytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.PagefileUsage;
}

}  // namespace dropsum
