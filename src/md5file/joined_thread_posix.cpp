// Joined threads on POSIX systems: pthread_create, pthread_join.
#include <pthread.h>

#include "fatal.hpp"
#include "md5file/joined_thread.hpp"

namespace dropsum {
namespace {

// Runs the caller's body on a pthread and keeps its pthread_t as an integer, which the assertion
// proves wide enough. The thread gets the body's address, not a copy, and closing the native value
// joins the thread.
static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t));

void* thread_start(void* body) {
  (*static_cast<std::move_only_function<void()>*>(body))();
  return nullptr;
}

}  // namespace

std::expected<JoinedThread, IoError> JoinedThread::start(std::move_only_function<void()>& body) {
  pthread_t thread;
  const int status = pthread_create(&thread, nullptr, thread_start, &body);
  // pthread_create returns its error code and does not set errno.
  if (status != 0) return std::unexpected(IoError::from_os_code(status));
  return JoinedThread(static_cast<std::uintptr_t>(thread));
}

void JoinedThread::NativeTraits::close(Handle native) {
  if (pthread_join(static_cast<pthread_t>(*native), nullptr) != 0)
    fatal_stop("fatal runtime error: failed to join thread");
}

}  // namespace dropsum
