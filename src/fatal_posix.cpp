// Fatal stop on POSIX systems: report, then abort without clean-up.
#include <unistd.h>

#include <cstdlib>

#include "fatal.hpp"

namespace dropsum {

void fatal_stop(std::string_view report) {
  // write(2) rather than stdio: nothing may be allocated or flushed here.
  (void)!::write(STDERR_FILENO, report.data(), report.size());
  (void)!::write(STDERR_FILENO, "\n", 1);
  std::abort();
}

}  // namespace dropsum
