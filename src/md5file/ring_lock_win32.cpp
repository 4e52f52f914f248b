// The read-ahead ring's lock on Windows: an SRW lock and one condition
// variable per side.
#include <windows.h>

#include "md5file/ring_lock.hpp"

namespace dropsum {

struct RingLock::State {
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE woken[2] = {CONDITION_VARIABLE_INIT, CONDITION_VARIABLE_INIT};
};

RingLock::RingLock() : state_(std::make_unique<State>()) {}
RingLock::~RingLock() = default;

void RingLock::lock() { AcquireSRWLockExclusive(&state_->lock); }
void RingLock::unlock() { ReleaseSRWLockExclusive(&state_->lock); }

// INFINITE: the call cannot time out, and it has no other failure.
void RingLock::wait(Side side) { SleepConditionVariableSRW(&state_->woken[int(side)], &state_->lock, INFINITE, 0); }

void RingLock::wake(Side side) { WakeConditionVariable(&state_->woken[int(side)]); }

}  // namespace dropsum
