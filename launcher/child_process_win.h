#pragma once

// The system side of the child run: the console handler, the start, the wait,
// and the text and write of the failure line.

#include <windows.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "child_env.h"
#include "child_env_win.h"
#include "child_process.h"
#include "result.h"
#include "unique_handle.h"

// The text of a Windows error code as the failure line shows it.
std::wstring system_error_text(std::uint32_t code);

// One write: UTF-16 to a console, UTF-8 bytes to anything else, nothing without a
// handle. The result is ignored: there is nowhere left to report it.
void write_failure_line(HANDLE standard_error, std::wstring_view line);

BOOL WINAPI console_control_handler(DWORD event);

// Inheritable duplicates of the launcher's standard handles, in the order input,
// output, error; null where the launcher has none.
using StandardHandles = std::array<UniqueHandle, 3>;
Result<StandardHandles> duplicate_standard_handles();

// How a child run ended: the child's exit code, or the launcher's own failure text.
struct ChildExit {
  std::uint32_t exit_code = 0;
  std::wstring failure;
};

// Starts the runtime, waits for it and reads its exit code.
ChildExit run_child(const LaunchPlan& plan, const EnvironmentList& environment, const ArgumentList& arguments);
