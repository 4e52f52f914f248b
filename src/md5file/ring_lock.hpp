// The lock of the read-ahead ring, with a wake-up for each of its two sides,
// built on what is cheapest on each platform (futexes behind std::mutex on
// POSIX; SRW locks and condition variables on Windows, where the thread
// runtime's own events cost a round trip to the kernel or to Wine's server).
#pragma once

#include <memory>

namespace dropsum {

class RingLock {
 public:
  enum class Side { HASH, READER };

  RingLock();
  RingLock(const RingLock&) = delete;
  RingLock& operator=(const RingLock&) = delete;
  ~RingLock();

  void lock();
  void unlock();
  // Held on entry and again on return; may return without a wake-up.
  void wait(Side side);
  void wake(Side side);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace dropsum
