// The stack-size variable read from the POSIX environment, once per process.
// Nothing else in this executable may call worker_stack_size() first.
#include <cstdlib>

#include <gtest/gtest.h>

#include "stack_size.hpp"

namespace dropsum {
namespace {

TEST(ReadStackSizeVariable, ReadsTheEnvironment) {
  ASSERT_EQ(unsetenv(STACK_SIZE_VARIABLE), 0);
  EXPECT_EQ(read_stack_size_variable(), std::nullopt);
  ASSERT_EQ(setenv(STACK_SIZE_VARIABLE, "+123", 1), 0);
  EXPECT_EQ(read_stack_size_variable(), "+123");
}

TEST(WorkerStackSize, ReadsTheVariableOnlyOnce) {
  ASSERT_EQ(setenv(STACK_SIZE_VARIABLE, "4194304", 1), 0);
  EXPECT_EQ(worker_stack_size(), 4u * 1024 * 1024);
  ASSERT_EQ(setenv(STACK_SIZE_VARIABLE, "0", 1), 0);
  ASSERT_EQ(read_stack_size_variable(), "0");
  EXPECT_EQ(worker_stack_size(), 4u * 1024 * 1024);
}

}  // namespace
}  // namespace dropsum
