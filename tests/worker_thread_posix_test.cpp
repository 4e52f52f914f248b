// The POSIX twin's workers: detached, since a joinable thread that is never
// joined keeps its stack after it ends, and with the reservation asked for.
#include <pthread.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>

#include "worker_thread.hpp"

namespace dropsum {
namespace {

struct SeenByTheWorker {
  int detach_state = -1;
  std::size_t stack_size = 0;
};

// What the worker's own thread attributes say, read on that thread.
SeenByTheWorker seen_by_a_worker(std::uint64_t stack_size) {
  std::promise<SeenByTheWorker> seen;
  auto result = seen.get_future();
  spawn_detached_thread(stack_size, [&seen] {
    SeenByTheWorker own;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
      pthread_attr_getdetachstate(&attributes, &own.detach_state);
      pthread_attr_getstacksize(&attributes, &own.stack_size);
      pthread_attr_destroy(&attributes);
    }
    seen.set_value(own);
  });
  EXPECT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  return result.get();
}

TEST(SpawnDetachedThreadPosix, WorkersAreDetachedWithTheReservationAskedFor) {
  // Larger than any default the C library picks (8 MiB, or 32 MiB without a
  // stack limit).
  constexpr std::uint64_t LARGE = 64 * 1024 * 1024;
  const SeenByTheWorker system_default = seen_by_a_worker(0);
  const SeenByTheWorker large = seen_by_a_worker(LARGE);
  // Below the least a thread may have: raised to that, not left to the system.
  const SeenByTheWorker tiny = seen_by_a_worker(1);
  for (const SeenByTheWorker& seen : {system_default, large, tiny}) {
    EXPECT_EQ(seen.detach_state, PTHREAD_CREATE_DETACHED);
  }
  EXPECT_LT(system_default.stack_size, LARGE);
  EXPECT_GE(large.stack_size, LARGE);
  EXPECT_GE(tiny.stack_size, static_cast<std::size_t>(PTHREAD_STACK_MIN));
  EXPECT_LT(tiny.stack_size, system_default.stack_size);
}

}  // namespace
}  // namespace dropsum
