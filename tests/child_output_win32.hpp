// A child process's standard output as a pipe, for tests that run a program
// and read what it writes: the write end is inheritable, for the child's
// STARTUPINFOW; the read end stays this process's own.
#pragma once

#include <windows.h>
#include <gtest/gtest.h>

#include "unique_handle_win32.hpp"

namespace dropsum {

struct OutputPipe {
  UniqueHandle read_end;
  UniqueHandle write_end;
};

inline OutputPipe output_pipe() {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  EXPECT_TRUE(CreatePipe(&read_end, &write_end, &inheritable, 0)) << GetLastError();
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  return {UniqueHandle(read_end), UniqueHandle(write_end)};
}

// The child writes its output to OUTPUT and its errors where this process does.
inline STARTUPINFOW startup_writing_to(HANDLE output) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = output;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  return startup;
}

}  // namespace dropsum
