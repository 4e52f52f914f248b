// Registry of callables in flight to the window thread.
#include "pending_calls.hpp"

namespace dropsum {

std::intptr_t PendingCalls::add(std::unique_ptr<CallCell> cell) {
  const auto address = reinterpret_cast<std::intptr_t>(cell.release());
  std::lock_guard lock(mutex_);
  cells_.insert(address);
  return address;
}

std::unique_ptr<CallCell> PendingCalls::take(std::intptr_t address) {
  {
    std::lock_guard lock(mutex_);
    if (cells_.erase(address) == 0) return nullptr;
  }
  return std::unique_ptr<CallCell>(reinterpret_cast<CallCell*>(address));
}

}  // namespace dropsum
