// For tests that run a program and read what it writes: its command line,
// its standard output as a pipe (the write end inheritable, for the child's
// STARTUPINFOW; the read end this process's own), and the pipe read to its
// end.
#pragma once

#include <windows.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unique_handle_win32.hpp"

namespace dropsum {

// Every word quoted; none of them holds a quote, and backslashes before the
// closing quote are doubled so that they stay backslashes ("C:\").
inline std::wstring quoted_command(const std::vector<std::wstring>& words) {
  std::wstring command;
  for (const std::wstring& word : words) {
    if (!command.empty()) command += L' ';
    const std::size_t trailing = word.size() - (word.find_last_not_of(L'\\') + 1);
    command.append(L"\"").append(word).append(trailing, L'\\').append(L"\"");
  }
  return command;
}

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

// Appends what the pipe gives until its writers have closed it.
inline void read_to_end(HANDLE pipe, std::string& text) {
  char chunk[4096];
  for (DWORD count = 0; ReadFile(pipe, chunk, sizeof chunk, &count, nullptr) && count > 0;) text.append(chunk, count);
}

}  // namespace dropsum
