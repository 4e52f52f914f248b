// Move-only owners of Win32 handles: the one owner template, instantiated
// per kind of handle with its close function and the value that means "no
// handle".
#pragma once

#include <windows.h>

#include <cstdint>

#include "unique_resource.hpp"

namespace dropsum {

template <class H, auto Close, std::intptr_t NONE>
struct CloseFunctionTraits {
  using Handle = H;
  static Handle none() { return reinterpret_cast<Handle>(NONE); }
  static void close(Handle handle) { Close(handle); }
};

template <class Handle, auto Close, std::intptr_t NONE = 0>
using UniqueAny = UniqueResource<CloseFunctionTraits<Handle, Close, NONE>>;

// Threads, processes, events: null when there is none.
using UniqueHandle = UniqueAny<HANDLE, CloseHandle>;
// CreateFileW and CreateToolhelp32Snapshot answer INVALID_HANDLE_VALUE.
using UniqueFile = UniqueAny<HANDLE, CloseHandle, -1>;
// A buffer that the system allocated with LocalAlloc for the caller.
using UniqueLocalText = UniqueAny<wchar_t*, LocalFree>;
using UniqueModule = UniqueAny<HMODULE, FreeLibrary>;
using UniqueWindow = UniqueAny<HWND, DestroyWindow>;

}  // namespace dropsum
