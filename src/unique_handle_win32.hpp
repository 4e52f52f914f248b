// Move-only owners of Win32 handles: one template, instantiated per kind of
// handle with its close function and the value that means "no handle", so
// that every way out of a function releases what it holds.
#pragma once

#include <windows.h>

#include <cstdint>
#include <utility>

namespace dropsum {

template <class Handle, auto Close, std::intptr_t NONE = 0>
class UniqueAny {
 public:
  UniqueAny() = default;
  explicit UniqueAny(Handle handle) : handle_(handle) {}
  UniqueAny(UniqueAny&& other) noexcept : handle_(other.release()) {}
  UniqueAny& operator=(UniqueAny&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~UniqueAny() { reset(); }

  [[nodiscard]] static Handle none() { return reinterpret_cast<Handle>(NONE); }
  [[nodiscard]] Handle get() const { return handle_; }
  [[nodiscard]] explicit operator bool() const { return handle_ != none(); }
  [[nodiscard]] Handle release() { return std::exchange(handle_, none()); }
  void reset(Handle handle = none()) {
    if (handle_ != none()) Close(handle_);
    handle_ = handle;
  }

 private:
  Handle handle_ = none();
};

// Threads, processes, events: null when there is none.
using UniqueHandle = UniqueAny<HANDLE, CloseHandle>;
// CreateFileW and CreateToolhelp32Snapshot answer INVALID_HANDLE_VALUE.
using UniqueFile = UniqueAny<HANDLE, CloseHandle, -1>;
// A buffer that the system allocated with LocalAlloc for the caller.
using UniqueLocalText = UniqueAny<wchar_t*, LocalFree>;
using UniqueModule = UniqueAny<HMODULE, FreeLibrary>;
using UniqueWindow = UniqueAny<HWND, DestroyWindow>;

}  // namespace dropsum
