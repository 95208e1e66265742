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

// The launcher's standard handles, in the order input, output, error; null where
// it has none. The windowless launcher also leaves out what its start-up flags
// say is no handle (standard_handles_in_use).
using OwnStandardHandles = std::array<HANDLE, 3>;
OwnStandardHandles own_standard_handles(bool windowless);

// Inheritable duplicates of `own`, null where it is null. launcher.exe's handles
// come from its console or its caller, so one that cannot be duplicated fails the
// start. The windowless launcher's come from whatever its caller put in the
// start-up information, which may be no handle at all: its child goes without.
using StandardHandles = std::array<UniqueHandle, 3>;
Result<StandardHandles> duplicate_standard_handles(const OwnStandardHandles& own, bool windowless);

// Starts the runtime with the arguments, the environment's final block, the
// launcher's standard handles (and no other handle) and `creation_flags`.
Result<UniqueHandle> start_child(const LaunchPlan& plan, const EnvironmentList& environment,
                                 const ArgumentList& arguments, std::uint32_t creation_flags, bool windowless);

// The windowless launcher's wait once its child has run for a moment. The system
// shows a "working in background" pointer for a GUI program it has just started
// until the program reads its message queue, and callers that wait for the
// program to be idle (WaitForInputIdle) wait until it waits for messages: so it
// reads one, then waits for the child as a GUI program does, dispatching what
// arrives. Returns when the child has ended, or at once where user32 cannot be
// had; the plain wait that follows reads the exit code either way.
void wait_reading_messages(HANDLE process);

// How a child run ended: the child's exit code, or the launcher's own failure text.
struct ChildExit {
  std::uint32_t exit_code = 0;
  std::wstring failure;
};

// Waits for the child and reads its exit code.
ChildExit wait_for_exit(const UniqueHandle& process);
