#pragma once

// How the tests' helper programs that take over their standard handles or give
// them away (e2e_console, e2e_gui_parent) report: in lines to the standard
// output they were started with, saved first, in UTF-8; their own failures as a
// line "error: ..." with the last error, and exit code 2.

#include <windows.h>

#include <cstdio>
#include <string>

namespace program_report {

// The standard output the program was started with; set it first thing.
inline HANDLE& output() {
  static HANDLE handle = nullptr;
  return handle;
}

inline void report(const std::string& line) {
  DWORD written = 0;
  WriteFile(output(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

[[noreturn]] inline void fail(const char* what) {
  char line[160];
  std::snprintf(line, sizeof line, "error: %s (last error %lu)\n", what, GetLastError());
  report(line);
  ExitProcess(2);
}

inline std::string utf8(const std::wstring& text) {
  const int units = static_cast<int>(text.size());
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), units, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), units, bytes.data(), size, nullptr, nullptr);
  return bytes;
}

}  // namespace program_report
