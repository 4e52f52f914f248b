// Cells carrying callables to the window thread, and the registry of those
// handed to the window and not yet run. Each cell is known by a number that
// is never given out twice in the process: a late clean-up can remove only
// its own cell, and a forged or stale number finds nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "window_layer.hpp"

namespace dropsum {

struct CallCell {
  UiCallable callable;
};

class PendingCalls {
 public:
  // Registers a cell before it is sent; returns its number, never 0.
  [[nodiscard]] std::uint64_t add(std::unique_ptr<CallCell> cell);
  // The cell registered under number if it is still there, now owned by the
  // caller; else null.
  [[nodiscard]] std::unique_ptr<CallCell> take(std::uint64_t number);

 private:
  std::mutex mutex_;
  std::uint64_t last_number_ = 0;  // 2^64 cells outlast any process
  std::unordered_map<std::uint64_t, std::unique_ptr<CallCell>> cells_;
};

}  // namespace dropsum
