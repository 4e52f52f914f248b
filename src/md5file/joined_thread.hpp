// A thread that its owner waits for: joined by the destructor, so it never
// outlives the scope that holds it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>

#include "errors.hpp"

namespace dropsum {

class JoinedThread {
 public:
  // Starts body on a new thread; body must outlive it. A thread that cannot
  // be created gives the system's error.
  [[nodiscard]] static std::expected<JoinedThread, IoError> start(std::move_only_function<void()>& body);
  // The same for a thread that must start: one that cannot is a fatal stop
  // ("failed to spawn thread" and the system error).
  explicit JoinedThread(std::move_only_function<void()>& body);
  JoinedThread(JoinedThread&& other) noexcept;
  JoinedThread& operator=(JoinedThread&&) = delete;
  ~JoinedThread();

 private:
  explicit JoinedThread(std::uintptr_t native) : native_(native) {}

  std::optional<std::uintptr_t> native_;  // a pthread_t, or the thread's HANDLE; none once moved from
};

}  // namespace dropsum
