// Committed private memory on Linux: VmData in /proc/self/status.
#include <fstream>
#include <string>

#include "process_memory.hpp"

namespace dropsum {

std::uint64_t committed_private_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmData:")) return std::stoull(line.substr(7)) * 1024;  // "VmData:   1234 kB"
  }
  return 0;
}

}  // namespace dropsum
