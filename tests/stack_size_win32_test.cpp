// The stack-size variable read with GetEnvironmentVariableW, once per
// process. Nothing else in this executable may call worker_stack_size() first.
#include <windows.h>

#include <gtest/gtest.h>

#include "stack_size.hpp"

namespace dropsum {
namespace {

constexpr const wchar_t* VARIABLE = L"DROPSUM_THREAD_STACK_SIZE";

void set_variable(const std::wstring& value) { ASSERT_TRUE(SetEnvironmentVariableW(VARIABLE, value.c_str())); }

TEST(ReadStackSizeVariable, DecodesStrictly) {
  ASSERT_EQ(std::string_view(STACK_SIZE_VARIABLE), "DROPSUM_THREAD_STACK_SIZE");
  ASSERT_TRUE(SetEnvironmentVariableW(VARIABLE, nullptr));
  EXPECT_EQ(read_stack_size_variable(), std::nullopt);  // not set
  set_variable(L"+4194304");
  EXPECT_EQ(read_stack_size_variable(), "+4194304");
  set_variable(L"");
  EXPECT_EQ(read_stack_size_variable(), "");
  set_variable(std::wstring(L"4\u6587") + L'\xD83D' + L'\xDE00');  // pair joins
  EXPECT_EQ(read_stack_size_variable(), "4\xe6\x96\x87\xf0\x9f\x98\x80");
  set_variable(std::wstring(L"4") + L'\xD800');  // lone surrogate
  EXPECT_EQ(read_stack_size_variable(), std::nullopt);
  set_variable(std::wstring(5000, L'7'));  // longer than any first guess
  EXPECT_EQ(read_stack_size_variable(), std::string(5000, '7'));
}

TEST(WorkerStackSize, ReadsTheVariableOnlyOnce) {
  set_variable(L"4194304");
  EXPECT_EQ(worker_stack_size(), 4u * 1024 * 1024);
  set_variable(L"0");
  ASSERT_EQ(read_stack_size_variable(), "0");
  EXPECT_EQ(worker_stack_size(), 4u * 1024 * 1024);
}

}  // namespace
}  // namespace dropsum
