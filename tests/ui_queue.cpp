// Queue of callables for the window-state thread.
#include "ui_queue.hpp"

namespace dropsum {

// The entry is shared by the blocked caller and whichever of drain() or close() takes it off the
// queue, so done stays readable whoever lets go first.
void UiQueue::run_and_wait(UiCallable callable) {
  auto entry = std::make_shared<Entry>();
  entry->callable = std::move(callable);
  std::unique_lock lock(mutex_);
  if (closed_) {
    lock.unlock();
    return;  // entry, and its callable, destroyed unrun
  }
  entries_.push_back(entry);
  queued_.notify_all();
  // All callers sleep on finished_, so each wakes for any completion and goes back to sleep until
  // its own entry is done.
  finished_.wait(lock, [&] { return entry->done; });
}

std::vector<OwnedError> UiQueue::drain() {
  std::vector<OwnedError> errors;
  std::unique_lock lock(mutex_);
  while (!entries_.empty()) {
    auto entry = std::move(entries_.front());
    entries_.pop_front();
    UiCallable callable = std::move(entry->callable);
    // Runs unlocked so that other threads can queue meanwhile; the loop condition, checked again
    // under the lock, picks up what they added.
    lock.unlock();
    if (auto result = callable(); !result) errors.push_back(std::move(result.error()));
    callable = nullptr;  // destroyed on this thread, before the caller resumes
    lock.lock();
    entry->done = true;
    finished_.notify_all();
  }
  return errors;
}

std::vector<OwnedError> UiQueue::wait_and_drain() {
  {
    // Scoped because drain() locks the same non-recursive mutex.
    std::unique_lock lock(mutex_);
    queued_.wait(lock, [&] { return closed_ || !entries_.empty(); });
  }
  return drain();
}

void UiQueue::close() {
  std::deque<std::shared_ptr<Entry>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(entries_);
    queued_.notify_all();
  }
  // Destroyed unrun before their senders are released.
  for (auto& entry : dropped) entry->callable = nullptr;
  // done changes under the mutex, so no caller can check it, miss the notification and then sleep.
  std::lock_guard lock(mutex_);
  for (auto& entry : dropped) entry->done = true;
  finished_.notify_all();
}

std::size_t UiQueue::waiting() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace dropsum
