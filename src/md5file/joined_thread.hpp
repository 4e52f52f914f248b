// A thread that its owner waits for: joined by the destructor, so it never
// outlives the scope that holds it. A join that fails stops the process (a
// fatal stop): the thread would go on using a body that its owner frees.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>

#include "errors.hpp"
#include "unique_resource.hpp"

namespace dropsum {

class JoinedThread {
 public:
  // Starts body on a new thread; body must outlive it. A thread that cannot
  // be created gives the system's error.
  [[nodiscard]] static std::expected<JoinedThread, IoError> start(std::move_only_function<void()>& body);
  JoinedThread(JoinedThread&& other) noexcept = default;
  JoinedThread& operator=(JoinedThread&&) = delete;
  ~JoinedThread() = default;

 private:
  // A pthread_t, or the thread's HANDLE; none once moved from. Closing it
  // joins the thread first (the platform twin).
  struct NativeTraits {
    using Handle = std::optional<std::uintptr_t>;
    static Handle none() { return std::nullopt; }
    static void close(Handle native);
  };

  explicit JoinedThread(std::uintptr_t native) : native_(native) {}

  UniqueResource<NativeTraits> native_;
};

}  // namespace dropsum
