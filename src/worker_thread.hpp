// Detached threads with a given stack reservation.
#pragma once

#include <cstdint>
#include <functional>

namespace dropsum {

// stack_size 0 leaves the reservation to the system. A thread that cannot be
// created is a fatal stop ("failed to spawn thread" and the system error).
void spawn_detached_thread(std::uint64_t stack_size, std::move_only_function<void()> body);

}  // namespace dropsum
