// Joined threads on Windows: CreateThread, then a wait for the thread's end
// and CloseHandle.
#include <windows.h>

#include "fatal.hpp"
#include "md5file/joined_thread.hpp"

namespace dropsum {
namespace {

// Runs the caller's body on a Windows thread and keeps the HANDLE as an integer. The thread gets
// the body's address, not a copy, so the body must stay in place until close has waited for the
// end.
DWORD WINAPI thread_start(void* body) {
  (*static_cast<std::move_only_function<void()>*>(body))();
  return 0;
}

HANDLE handle_of(std::uintptr_t native) { return reinterpret_cast<HANDLE>(native); }

}  // namespace

std::expected<JoinedThread, IoError> JoinedThread::start(std::move_only_function<void()>& body) {
  HANDLE thread = CreateThread(nullptr, 0, thread_start, &body, 0, nullptr);
  if (thread == nullptr) return std::unexpected(IoError::from_os_code(static_cast<std::int32_t>(GetLastError())));
  return JoinedThread(reinterpret_cast<std::uintptr_t>(thread));
}

void JoinedThread::NativeTraits::close(Handle native) {
  // Waits before CloseHandle, because closing a handle neither ends the thread nor waits for it.
  if (WaitForSingleObject(handle_of(*native), INFINITE) != WAIT_OBJECT_0)
    fatal_stop("fatal runtime error: failed to join thread");
  CloseHandle(handle_of(*native));
}

}  // namespace dropsum
