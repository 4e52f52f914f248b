// A native test program ends with its main thread, as any process does.
#include "test_program_end.hpp"

#include <gtest/gtest.h>

namespace dropsum {

int run_all_tests() { return RUN_ALL_TESTS(); }

}  // namespace dropsum
