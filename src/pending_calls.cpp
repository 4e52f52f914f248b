// Registry of callables in flight to the window thread.
#include "pending_calls.hpp"

#include <utility>

namespace dropsum {

// A number is issued and its cell stored under one lock. Taking moves the cell out before erasing
// its entry, so a second take of that number gets null.
std::uint64_t PendingCalls::add(std::unique_ptr<CallCell> cell) {
  std::lock_guard lock(mutex_);
  const std::uint64_t number = ++last_number_;
  cells_.emplace(number, std::move(cell));
  return number;
}

std::unique_ptr<CallCell> PendingCalls::take(std::uint64_t number) {
  std::lock_guard lock(mutex_);
  const auto found = cells_.find(number);
  if (found == cells_.end()) return nullptr;
  std::unique_ptr<CallCell> cell = std::move(found->second);
  cells_.erase(found);
  return cell;
}

}  // namespace dropsum
