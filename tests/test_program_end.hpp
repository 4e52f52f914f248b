// How a test program runs its tests and ends.
#pragma once

namespace dropsum {

// RUN_ALL_TESTS(), and its result; under Wine the program also ends, naming
// why, once its main thread or its Wine server has ended
// (test_program_end_win32.cpp).
int run_all_tests();

}  // namespace dropsum
