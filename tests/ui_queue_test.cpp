// The queue that carries callables to the window thread: each runs once, on
// the draining thread, while its caller waits; a closed queue runs nothing.
#include "ui_queue.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace dropsum {
namespace {

using Result = std::expected<void, OwnedError>;

TEST(UiQueue, RunsEachCallableOnceOnTheDrainingThreadWhileItsCallerWaits) {
  struct Caller {
    std::atomic<int> runs{0};
    // Plain fields suffice here: the draining thread, which is the test thread, writes this one
    // and returned_before_run, while runs_seen_on_return is written by the caller's thread and
    // read only after its join.
    std::thread::id ran_on;
    std::atomic<bool> returned{false};
    bool returned_before_run = false;
    int runs_seen_on_return = 0;
  };
  constexpr int CALLERS = 4;
  UiQueue queue;
  // Sized once and never grown, since the threads and callables keep references to its elements.
  std::vector<Caller> callers(CALLERS);
  std::vector<std::thread> threads;
  for (int i = 0; i < CALLERS; ++i) {
    threads.emplace_back([&queue, &caller = callers[i], fails = i == 0] {
      queue.run_and_wait([&caller, fails]() -> Result {
        caller.ran_on = std::this_thread::get_id();
        // Still false if the caller is blocked as it should be; true would mean run_and_wait came
        // back before its callable ran.
        caller.returned_before_run = caller.returned;
        ++caller.runs;
        if (fails) return std::unexpected(OwnedError(WindowError{5}));
        return {};
      });
      caller.returned = true;
      caller.runs_seen_on_return = caller.runs;
    });
  }

  std::vector<OwnedError> errors;
  const auto total_runs = [&] {
    int total = 0;
    for (const Caller& caller : callers) total += caller.runs;
    return total;
  };
  // One drain may take from one to all four callables, depending on how many threads have queued
  // by then. The callables run inside the call on this thread, so after the fourth the total is 4
  // and the loop does not block again.
  while (total_runs() < CALLERS) {
    for (auto& error : queue.wait_and_drain()) errors.push_back(std::move(error));
  }
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(queue.drain().empty());

  for (const Caller& caller : callers) {
    EXPECT_EQ(caller.runs, 1);
    EXPECT_EQ(caller.ran_on, std::this_thread::get_id());
    EXPECT_FALSE(caller.returned_before_run);
    EXPECT_EQ(caller.runs_seen_on_return, 1);
  }
  ASSERT_EQ(errors.size(), 1u);  // the callable's error goes to the drainer
  ASSERT_NE(errors[0].target<WindowError>(), nullptr);
  EXPECT_EQ(errors[0].target<WindowError>()->code, 5u);
}

TEST(UiQueue, CloseDestroysQueuedCallablesUnrunAndReleasesTheirCallers) {
  struct Caller {
    std::atomic<bool> ran{false};
    std::weak_ptr<int> callable_alive;
    bool destroyed_on_return = false;
  };
  constexpr std::size_t CALLERS = 3;
  UiQueue queue;
  std::vector<Caller> callers(CALLERS);
  std::vector<std::thread> threads;
  for (Caller& caller : callers) {
    auto token = std::make_shared<int>(0);
    caller.callable_alive = token;
    // The token moves from here into the thread's closure and on into the callable, so no strong
    // reference stays behind to keep it alive. The closure must be mutable for that second move.
    threads.emplace_back([&queue, &caller, token = std::move(token)]() mutable {
      queue.run_and_wait([&caller, token = std::move(token)]() -> Result {
        caller.ran = true;
        return {};
      });
      // Read right after the call returns: expired means the callable was already destroyed by
      // then, not merely some time later.
      caller.destroyed_on_return = caller.callable_alive.expired();
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (queue.waiting() < CALLERS && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // Taken before close() and asserted only after the joins: a failed ASSERT returns from the test,
  // and destroying a thread that is still joinable would terminate the program.
  const std::size_t waiting = queue.waiting();

  queue.close();
  for (auto& thread : threads) thread.join();  // every caller released
  ASSERT_EQ(waiting, CALLERS) << "callers waiting in the queue 60 s after they started";
  for (const Caller& caller : callers) {
    EXPECT_FALSE(caller.ran);
    EXPECT_TRUE(caller.destroyed_on_return);
  }
  EXPECT_TRUE(queue.drain().empty());
}

TEST(UiQueue, NothingRunsAfterClose) {
  UiQueue queue;
  queue.close();
  bool ran = false;
  auto token = std::make_shared<int>(0);
  const std::weak_ptr<int> callable_alive = token;
  std::thread caller([&] {
    // Runs on the caller's thread and empties the test's own token, leaving the weak pointer to
    // tell whether the callable still exists.
    queue.run_and_wait([&ran, token = std::move(token)]() -> Result {
      ran = true;
      return {};
    });
  });
  caller.join();  // returned at once
  EXPECT_TRUE(callable_alive.expired());
  EXPECT_TRUE(queue.wait_and_drain().empty());  // does not wait for anything
  EXPECT_FALSE(ran);
  EXPECT_EQ(queue.waiting(), 0u);
}

}  // namespace
}  // namespace dropsum
