// The read-ahead ring's lock on POSIX systems: std::mutex and one
// std::condition_variable per side.
#include <condition_variable>
#include <mutex>

#include "md5file/ring_lock.hpp"

namespace dropsum {

struct RingLock::State {
  std::mutex mutex;
  std::condition_variable woken[2];
};

RingLock::RingLock() : state_(std::make_unique<State>()) {}
RingLock::~RingLock() = default;

void RingLock::lock() { state_->mutex.lock(); }
void RingLock::unlock() { state_->mutex.unlock(); }

void RingLock::wait(Side side) {
  std::unique_lock held(state_->mutex, std::adopt_lock);
  state_->woken[int(side)].wait(held);
  held.release();  // still held, by the caller
}

void RingLock::wake(Side side) { state_->woken[int(side)].notify_one(); }

}  // namespace dropsum
