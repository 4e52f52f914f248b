// Joined threads, the parts both platforms share.
#include "md5file/joined_thread.hpp"

#include <utility>

#include "fatal.hpp"

namespace dropsum {
namespace {

// Turns a failed start into a fatal stop, so that code wanting a running thread has no error to
// handle. The body is passed on by reference and must outlive the thread.
JoinedThread started_or_stop(std::move_only_function<void()>& body) {
  auto thread = JoinedThread::start(body);
  if (!thread) fatal_stop("failed to spawn thread: " + thread.error().text());
  return std::move(*thread);
}

}  // namespace

JoinedThread::JoinedThread(std::move_only_function<void()>& body) : JoinedThread(started_or_stop(body)) {}

JoinedThread::JoinedThread(JoinedThread&& other) noexcept : native_(std::exchange(other.native_, std::nullopt)) {}

}  // namespace dropsum
