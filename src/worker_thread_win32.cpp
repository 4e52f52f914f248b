// Detached worker threads on Windows: CreateThread with a stack reservation,
// handle closed at once.
#include <windows.h>

#include <memory>
#include <string>

#include "errors.hpp"
#include "fatal.hpp"
#include "unique_handle_win32.hpp"
#include "worker_thread.hpp"

namespace dropsum {
namespace {

using Body = std::move_only_function<void()>;

DWORD WINAPI thread_start(void* parameter) {
  std::unique_ptr<Body> body(static_cast<Body*>(parameter));
  (*body)();
  return 0;
}

}  // namespace

void spawn_detached_thread(std::uint64_t stack_size, std::move_only_function<void()> body) {
  auto owned = std::make_unique<Body>(std::move(body));
  const UniqueHandle thread(CreateThread(nullptr, static_cast<SIZE_T>(stack_size), thread_start, owned.get(),
                                         STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));  // detached: closed at once
  if (!thread) {
    const auto code = static_cast<std::int32_t>(GetLastError());
    owned.reset();
    fatal_stop("failed to spawn thread: " + IoError::from_os_code(code).text());
  }
  owned.release();  // the thread owns it now
}

}  // namespace dropsum
