// Detached worker threads on POSIX systems.
#include <pthread.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "errors.hpp"
#include "fatal.hpp"
#include "worker_thread.hpp"

namespace dropsum {
namespace {

using Body = std::move_only_function<void()>;

void* thread_start(void* parameter) {
  // Takes over the allocation made by the spawner, so the callable and its captures are destroyed
  // on this thread.
  std::unique_ptr<Body> body(static_cast<Body*>(parameter));
  (*body)();
  return nullptr;
}

}  // namespace

void spawn_detached_thread(std::uint64_t stack_size, std::move_only_function<void()> body) {
  auto owned = std::make_unique<Body>(std::move(body));
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  if (stack_size != 0) {
    // A size under PTHREAD_STACK_MIN would be refused, so a request of 1 byte is raised to that
    // minimum.
    pthread_attr_setstacksize(&attributes, std::max<std::uint64_t>(stack_size, PTHREAD_STACK_MIN));
  }
  pthread_t thread;
  const int status = pthread_create(&thread, &attributes, thread_start, owned.get());
  pthread_attr_destroy(&attributes);
  // The error number is the return value, not errno.
  if (status != 0) {
    owned.reset();
    fatal_stop("failed to spawn thread: " + IoError::from_os_code(status).text());
  }
  // The body may already have run and been freed; release only forgets the pointer.
  owned.release();  // the thread owns it now
}

}  // namespace dropsum
