// Test entry shared by every test executable.
#include <gtest/gtest.h>

#ifdef _WIN32
#include "test_program_end_win32.hpp"
#endif

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Death tests re-run the binary; "threadsafe" keeps them sound with the
  // worker threads several tests start.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
#ifdef _WIN32
  dropsum::watch_for_the_end();
  dropsum::tests_result = RUN_ALL_TESTS();
  return dropsum::tests_result;
#else
  return RUN_ALL_TESTS();
#endif
}
