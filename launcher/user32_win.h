#pragma once

// user32.dll, which only the windowless launcher loads, and only where it must
// show itself to the desktop: loading it costs more start-up time than all of
// the launcher's own work, and neither launcher imports it.

#include <windows.h>

// From the system directory only, never from the installation or the search path.
inline HMODULE load_user32() { return LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32); }

// The function `name` of user32, typed; null when it or the library is missing.
template <class Function>
Function* user32_function(HMODULE user32, const char* name) {
  if (user32 == nullptr) {
    return nullptr;
  }
  // Through the generic function type, which any function pointer may be cast to and from.
  using Generic = void (*)();
  return reinterpret_cast<Function*>(reinterpret_cast<Generic>(GetProcAddress(user32, name)));
}
