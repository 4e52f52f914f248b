// Detached worker threads: the body runs on its own thread, and a thread
// that cannot be created stops the process with the system's reason.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <thread>

#include "worker_thread.hpp"

namespace dropsum {
namespace {

constexpr std::uint64_t MIB = 1024 * 1024;

TEST(SpawnDetachedThread, RunsTheBodyOnANewThread) {
  for (const std::uint64_t stack_size : {std::uint64_t{0}, 4 * MIB}) {
    std::promise<std::thread::id> ran_on;
    auto id = ran_on.get_future();
    spawn_detached_thread(stack_size, [&ran_on] { ran_on.set_value(std::this_thread::get_id()); });
    ASSERT_EQ(id.wait_for(std::chrono::seconds(60)), std::future_status::ready) << stack_size;
    EXPECT_NE(id.get(), std::this_thread::get_id()) << stack_size;
  }
}

// No address space holds a 2^62-byte stack, so the creation itself fails.
TEST(SpawnDetachedThread, FailureIsAFatalStopWithTheSystemError) {
  EXPECT_DEATH(spawn_detached_thread(std::uint64_t{1} << 62, [] {}),
               "failed to spawn thread: .+ \\(os error .+\\)");
}

}  // namespace
}  // namespace dropsum
