// Cells carrying callables to the window thread, and the registry of those
// handed to the window and not yet run. The window runs only a cell it finds
// here, so a forged message with some other address is never dereferenced.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "window_layer.hpp"

namespace dropsum {

struct CallCell {
  UiCallable callable;
};

class PendingCalls {
 public:
  // Registers a cell before it is sent; returns the address to send.
  [[nodiscard]] std::intptr_t add(std::unique_ptr<CallCell> cell);
  // The cell at address if it is still registered, now owned by the caller;
  // else null. Never touches memory at an unknown address.
  [[nodiscard]] std::unique_ptr<CallCell> take(std::intptr_t address);

 private:
  std::mutex mutex_;
  std::unordered_set<std::intptr_t> cells_;
};

}  // namespace dropsum
