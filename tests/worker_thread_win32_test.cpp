// Worker threads on Win32: the stack reservation asked for is the one the
// thread gets, and no handle to the thread is kept once it is started.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>

#include "worker_thread.hpp"

namespace dropsum {
namespace {

constexpr std::uint64_t MIB = 1024 * 1024;

// What the worker saw of itself: its stack's extent, its id and a handle of
// its own to wait for its end with.
struct WorkerView {
  std::uint64_t stack_size = 0;
  DWORD id = 0;
  HANDLE own_handle = nullptr;
};

WorkerView run_worker(std::uint64_t stack_size) {
  std::promise<WorkerView> seen;
  auto view = seen.get_future();
  spawn_detached_thread(stack_size, [&seen] {
    ULONG_PTR low = 0;
    ULONG_PTR high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    WorkerView view{high - low, GetCurrentThreadId(), nullptr};
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &view.own_handle, SYNCHRONIZE, FALSE,
                    0);
    seen.set_value(view);
  });
  EXPECT_EQ(view.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  return view.get();
}

TEST(SpawnDetachedThreadWin32, ReservesTheStackAskedFor) {
  // Taken as a commit size instead, 1 MiB would get the executable's default
  // reservation of 2 MiB.
  for (const std::uint64_t stack_size : {1 * MIB, 4 * MIB, 64 * MIB}) {
    const WorkerView view = run_worker(stack_size);
    EXPECT_EQ(view.stack_size, stack_size) << stack_size;
    CloseHandle(view.own_handle);
  }
}

// A thread object outlives the thread while any handle to it is open; once
// the worker has ended and our own handle is closed, nothing may hold it.
TEST(SpawnDetachedThreadWin32, KeepsNoHandleToTheThread) {
  const WorkerView view = run_worker(0);
  ASSERT_NE(view.own_handle, nullptr);
  ASSERT_EQ(WaitForSingleObject(view.own_handle, 10000), WAIT_OBJECT_0);
  CloseHandle(view.own_handle);
  HANDLE reopened = OpenThread(SYNCHRONIZE, FALSE, view.id);
  EXPECT_EQ(reopened, nullptr);
  if (reopened != nullptr) CloseHandle(reopened);
}

}  // namespace
}  // namespace dropsum
