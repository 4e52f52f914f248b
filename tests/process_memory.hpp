// This process's committed private memory, for the checks that work done
// again and again leaves it flat: Windows' commit charge; on Linux the
// private writable mappings (VmData, the heap among them), whether or not
// their pages have been touched.
#pragma once

#include <cstdint>

namespace dropsum {

// 0 if the system does not say.
[[nodiscard]] std::uint64_t committed_private_bytes();

}  // namespace dropsum
