#pragma once

// How the tests' helper programs that take over their standard handles or give
// them away (e2e_driver, e2e_console, e2e_gui_parent) report: in lines to the
// standard output they were started with, saved first, in UTF-8; their own
// failures as a line "error: ..." with the last error, and exit code 2.

#include <windows.h>

#include <cstdio>
#include <string>

#include "utf8.h"

namespace program_report {

using ::utf8;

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
  const DWORD error = GetLastError();
  report("error: " + std::string(what) + " (last error " + std::to_string(error) + ")\n");
  ExitProcess(2);
}

// The exit code of a program the helper started and waited for, all 32 bits.
inline void report_exit(DWORD exit_code) {
  char line[32];
  std::snprintf(line, sizeof line, "exit: 0x%08lX\n", exit_code);
  report(line);
}

}  // namespace program_report
