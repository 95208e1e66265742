#pragma once

// The system side of the child run: the console handler, the console the
// launcher has, the start, the wait.

#include <windows.h>

#include <array>
#include <cstdint>
#include <string>

#include "child_env.h"
#include "child_process.h"
#include "result.h"
#include "unique_handle.h"

BOOL WINAPI console_control_handler(DWORD event);

// Whether the launcher is attached to a console, with a window or without one.
// GetConsoleCP fails only without a console; the console's window is no test, as
// a console made without one is still the caller's console, to be shared.
inline bool has_console() { return GetConsoleCP() != 0; }

// Inheritable duplicates of the launcher's standard handles, in the order input,
// output, error; null where the launcher has none.
using StandardHandles = std::array<UniqueHandle, 3>;
Result<StandardHandles> duplicate_standard_handles();

// Starts the runtime with the arguments, the environment's final block, the
// launcher's standard handles (and no other handle) and `creation_flags`.
Result<UniqueHandle> start_child(const LaunchPlan& plan, const EnvironmentList& environment,
                                 const ArgumentList& arguments, std::uint32_t creation_flags);

// Ends the "working in background" pointer that the system shows for a GUI
// program it has just started, until that program shows a window or reads its
// message queue; the windowless launcher does neither while it waits.
void end_start_feedback();

// How a child run ended: the child's exit code, or the launcher's own failure text.
struct ChildExit {
  std::uint32_t exit_code = 0;
  std::wstring failure;
};

// Waits for the child and reads its exit code.
ChildExit wait_for_exit(const UniqueHandle& process);
