// Test stand-ins for the window layer and for a drop. RecordingWindowLayer
// records every box write (and can fail a chosen one), starts real detached
// workers, and queues their hand-backs for the test thread, which plays the
// window thread. FakeDrop answers a drop's queries from a script.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app_window.hpp"
#include "drop_intake.hpp"
#include "resource_ids.h"
#include "text.hpp"
#include "ui_queue.hpp"
#include "window_layer.hpp"
#include "worker_thread.hpp"

namespace dropsum {

struct BoxWrite {
  int control_id = 0;
  std::string text;
  std::uint64_t counter_seen = 0;  // the watched counter when the write was made
  bool operator==(const BoxWrite&) const = default;
};

inline void PrintTo(const BoxWrite& write, std::ostream* out) {
  *out << "{" << write.control_id << ", \"" << write.text << "\", " << write.counter_seen << "}";
}

struct WorkerStart {
  std::uint64_t stack_size = 0;
  std::uint64_t counter_seen = 0;  // the watched counter when the worker was started
};

// Started and ended workers; shared with the threads, which signal the end
// only after their job's references are gone.
class WorkerLatch {
 public:
  void started() {
    std::lock_guard lock(mutex_);
    ++started_;
  }
  void ended() {
    std::lock_guard lock(mutex_);
    ++ended_;
    all_ended_.notify_all();
  }
  void wait_all_ended() {
    std::unique_lock lock(mutex_);
    all_ended_.wait(lock, [&] { return ended_ == started_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_ended_;
  std::size_t started_ = 0;
  std::size_t ended_ = 0;
};

class RecordingWindowLayer final : public WindowLayer {
 public:
  RecordingWindowLayer() = default;
  RecordingWindowLayer(const RecordingWindowLayer&) = delete;
  RecordingWindowLayer& operator=(const RecordingWindowLayer&) = delete;
  // A test that leaves early still gets its workers back before the layer
  // they point at goes away.
  ~RecordingWindowLayer() override {
    queue_.close();
    latch_->wait_all_ended();
  }

  // Each write and worker start records this counter's value at that moment.
  void watch_counter(const DropGeneration& counter) { watched_ = &counter; }
  // The call_number-th set_box_text call (from 1) fails with code.
  void fail_box_call(std::size_t call_number, std::uint32_t code) {
    failing_call_ = call_number;
    failing_code_ = code;
  }

  std::expected<void, WindowError> set_box_text(const EditBox& box, std::string_view text) override {
    EXPECT_EQ(std::this_thread::get_id(), window_thread_) << "box written off the window thread";
    if (++box_calls_ == failing_call_) return std::unexpected(WindowError{failing_code_});
    writes_.push_back({box.control_id(), std::string(text), watched_value()});
    return {};
  }

  void spawn_worker(std::uint64_t stack_size, std::move_only_function<void()> body) override {
    EXPECT_EQ(std::this_thread::get_id(), window_thread_);
    starts_.push_back({stack_size, watched_value()});
    latch_->started();
    spawn_detached_thread(stack_size, [latch = latch_, body = std::move(body)]() mutable {
      body();
      body = nullptr;
      latch->ended();
    });
  }

  void run_on_ui_thread(const std::shared_ptr<MainWindow>& window, UiCallable callable) override {
    EXPECT_NE(window, nullptr);
    queue_.run_and_wait([this, callable = std::move(callable)]() mutable {
      EXPECT_EQ(std::this_thread::get_id(), window_thread_) << "hand-back run off the window thread";
      ++delivered_;
      return callable();
    });
  }

  // Window thread: runs hand-backs until count of them have run in all;
  // returns their errors. Not for use after close_window().
  std::vector<OwnedError> deliver_until(std::size_t count) {
    std::vector<OwnedError> errors;
    while (delivered_ < count) {
      for (auto& error : queue_.wait_and_drain()) errors.push_back(std::move(error));
    }
    return errors;
  }
  // Window thread: every worker started so far delivers and ends.
  std::vector<OwnedError> settle() {
    auto errors = deliver_until(starts_.size());
    latch_->wait_all_ended();
    return errors;
  }
  // The window is gone: hand-backs queued or still to come are dropped unrun.
  void close_window() { queue_.close(); }
  void wait_workers_ended() { latch_->wait_all_ended(); }

  [[nodiscard]] const std::vector<BoxWrite>& writes() const { return writes_; }
  [[nodiscard]] const std::vector<WorkerStart>& starts() const { return starts_; }
  [[nodiscard]] std::size_t delivered() const { return delivered_; }
  // The box's last text written through this layer ("" if none).
  [[nodiscard]] std::string text_of(int control_id) const {
    const auto last = std::find_if(writes_.rbegin(), writes_.rend(),
                                   [&](const BoxWrite& write) { return write.control_id == control_id; });
    return last == writes_.rend() ? std::string() : last->text;
  }

 private:
  [[nodiscard]] std::uint64_t watched_value() const { return watched_ ? watched_->load() : 0; }

  const std::thread::id window_thread_ = std::this_thread::get_id();
  const DropGeneration* watched_ = nullptr;
  std::size_t box_calls_ = 0;
  std::size_t failing_call_ = 0;
  std::uint32_t failing_code_ = 0;
  std::vector<BoxWrite> writes_;
  std::vector<WorkerStart> starts_;
  std::size_t delivered_ = 0;  // window thread only
  std::shared_ptr<WorkerLatch> latch_ = std::make_shared<WorkerLatch>();
  UiQueue queue_;
};

// A drop answered from a script, as DragQueryFileW would answer it.
class FakeDrop final : public DroppedFiles {
 public:
  FakeDrop() = default;
  FakeDrop(std::uint32_t count, std::u16string path) : count_answer{count, 0}, path(std::move(path)) {}
  static FakeDrop of(std::string_view utf8_path) { return FakeDrop(1, utf8_to_utf16(utf8_path)); }

  DropQuery count_answer{1, 0};
  std::u16string path;
  std::optional<DropQuery> length_answer;  // default: the path's length
  std::optional<DropQuery> path_answer;    // default: the path, cut to the buffer
  std::vector<std::string> calls;          // "count", "length", "path", "finish"

  DropQuery file_count() override {
    calls.emplace_back("count");
    return count_answer;
  }
  DropQuery first_path_length() override {
    calls.emplace_back("length");
    return length_answer.value_or(DropQuery{static_cast<std::uint32_t>(path.size()), 0});
  }
  DropQuery query_first_path(std::span<char16_t> buffer) override {
    calls.emplace_back("path");
    if (path_answer) return *path_answer;
    if (buffer.empty()) return {0, 122};  // ERROR_INSUFFICIENT_BUFFER
    const std::size_t copied = std::min(path.size(), buffer.size() - 1);
    std::copy_n(path.begin(), copied, buffer.begin());
    buffer[copied] = u'\0';
    return {static_cast<std::uint32_t>(copied), 0};
  }
  void finish() override { calls.emplace_back("finish"); }
};

// The records the entry builds, with the counter starting at first_value.
inline AppWindow make_app_window(std::uint64_t first_value) {
  auto window = std::make_shared<MainWindow>(IDD_MAIN);
  auto file_box = std::make_shared<EditBox>(*window, IDC_FILE);
  auto digest_box = std::make_shared<EditBox>(*window, IDC_DIGEST);
  return AppWindow{window, file_box, digest_box, std::make_shared<DropGeneration>(first_value)};
}

}  // namespace dropsum
