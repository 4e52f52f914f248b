// run_on_ui_thread where there is no Windows message queue: callables queue
// up here and the thread that owns the window state runs them. Each runs
// once on that thread, or never if the queue was closed first; the caller
// blocks until then.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "errors.hpp"
#include "window_layer.hpp"

namespace dropsum {

class UiQueue {
 public:
  // Any thread. Returns once the callable has run or has been destroyed
  // unrun because the queue is (or became) closed.
  void run_and_wait(UiCallable callable);

  // Owning thread: runs every queued callable; returns their errors.
  std::vector<OwnedError> drain();
  // Owning thread: blocks until at least one callable is queued or the
  // queue is closed; then drains.
  std::vector<OwnedError> wait_and_drain();

  // The window is gone: queued and later callables are destroyed unrun.
  void close();

  [[nodiscard]] std::size_t waiting() const;

 private:
  struct Entry {
    UiCallable callable;
    bool done = false;
  };

  mutable std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable finished_;
  std::deque<std::shared_ptr<Entry>> entries_;
  bool closed_ = false;
};

}  // namespace dropsum
