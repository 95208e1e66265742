#pragma once

#include <windows.h>

#include <memory>

// Closes a handle the launcher made; keeps the last error intact so that a
// failure path still reports the code of the call that failed.
struct HandleDeleter {
  using pointer = HANDLE;
  void operator()(HANDLE handle) const noexcept {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
      const DWORD saved = GetLastError();
      CloseHandle(handle);
      SetLastError(saved);
    }
  }
};

using UniqueHandle = std::unique_ptr<HANDLE, HandleDeleter>;

// Whether a standard handle is there at all: the system reports a missing one as
// null or as INVALID_HANDLE_VALUE.
inline bool is_present(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
