// A thread that its owner waits for: joined by the destructor, so it never
// outlives the scope that holds it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <utility>

#include "errors.hpp"

namespace dropsum {

class JoinedThread {
 public:
  // Starts body on a new thread; body must outlive it. A thread that cannot
  // be created gives the system's error.
  [[nodiscard]] static std::expected<JoinedThread, IoError> start(std::move_only_function<void()>& body);
  JoinedThread(JoinedThread&& other) noexcept : native_(std::exchange(other.native_, std::nullopt)) {}
  JoinedThread& operator=(JoinedThread&&) = delete;
  ~JoinedThread();

 private:
  explicit JoinedThread(std::uintptr_t native) : native_(native) {}

  std::optional<std::uintptr_t> native_;  // a pthread_t, or the thread's HANDLE; none once moved from
};

}  // namespace dropsum
