// Test entry shared by every test executable.
#include <gtest/gtest.h>

#include "test_program_end.hpp"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Death tests re-run the binary; "threadsafe" keeps them sound with the
  // worker threads several tests start.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  return dropsum::run_all_tests();
}
