// Worker threads on Win32: the stack reservation asked for is the one the
// thread gets, and no handle to the thread is kept once it is started.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>

#include "unique_handle_win32.hpp"
#include "worker_thread.hpp"

namespace dropsum {
namespace {

constexpr std::uint64_t MIB = 1024 * 1024;

// What the worker saw of itself: its stack's extent, its id and a handle of
// its own to wait for its end with.
struct WorkerView {
  std::uint64_t stack_size = 0;
  DWORD id = 0;
  UniqueHandle own_handle;
};

WorkerView run_worker(std::uint64_t stack_size) {
  std::promise<WorkerView> seen;
  auto view = seen.get_future();
  spawn_detached_thread(stack_size, [&seen] {
    ULONG_PTR low = 0;
    ULONG_PTR high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    HANDLE own_handle = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &own_handle, SYNCHRONIZE, FALSE, 0);
    seen.set_value(WorkerView{high - low, GetCurrentThreadId(), UniqueHandle(own_handle)});
  });
  // A busy machine may start a thread late; only a fault takes a minute.
  EXPECT_EQ(view.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the worker did not start";
  return view.get();
}

TEST(SpawnDetachedThreadWin32, ReservesTheStackAskedFor) {
  // Taken as a commit size instead, 1 MiB would get the executable's default
  // reservation of 2 MiB.
  for (const std::uint64_t stack_size : {1 * MIB, 4 * MIB, 64 * MIB}) {
    const WorkerView view = run_worker(stack_size);
    EXPECT_EQ(view.stack_size, stack_size) << stack_size;
  }
}

// A thread object outlives the thread while any handle to it is open; once
// the worker has ended and our own handle is closed, nothing may hold it.
// Wine lets the object go only when the ended thread's own connection to its
// server closes, which can come a moment after the wait returns: the object
// is asked for again until it is gone.
TEST(SpawnDetachedThreadWin32, KeepsNoHandleToTheThread) {
  WorkerView view = run_worker(0);
  ASSERT_TRUE(view.own_handle);
  ASSERT_EQ(WaitForSingleObject(view.own_handle.get(), 60000), WAIT_OBJECT_0) << "the worker did not end";
  view.own_handle.reset();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool still_open = true;
  while ((still_open = UniqueHandle(OpenThread(SYNCHRONIZE, FALSE, view.id)).get() != nullptr) &&
         std::chrono::steady_clock::now() < deadline)
    Sleep(10);
  EXPECT_FALSE(still_open) << "thread " << view.id << " could still be opened 60 s after it ended";
}

}  // namespace
}  // namespace dropsum
