// A move-only owner of one system resource (a handle, a descriptor, a
// thread), parameterised by traits that name its type, the value that means
// "none" and how it is given back, so that every way out of a function
// releases what it holds in the same way. Portable: the traits of a
// platform's resource may close it in the platform's own source file.
#pragma once

#include <utility>

namespace dropsum {

// Traits: `using Handle = ...;`, `static Handle none();` and
// `static void close(Handle);` (called once, never for none()).
template <class Traits>
class UniqueResource {
 public:
  using Handle = typename Traits::Handle;

  UniqueResource() = default;
  explicit UniqueResource(Handle handle) : handle_(std::move(handle)) {}
  UniqueResource(UniqueResource&& other) noexcept : handle_(other.release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~UniqueResource() { reset(); }

  [[nodiscard]] static Handle none() { return Traits::none(); }
  [[nodiscard]] const Handle& get() const { return handle_; }
  [[nodiscard]] explicit operator bool() const { return handle_ != none(); }
  [[nodiscard]] Handle release() { return std::exchange(handle_, none()); }
  void reset(Handle handle = none()) {
    Handle old = std::exchange(handle_, std::move(handle));
    if (old != none()) Traits::close(std::move(old));
  }

 private:
  Handle handle_ = none();
};

}  // namespace dropsum
