#pragma once

// The child's command line and creation flags. Pure functions of their inputs;
// the system side lives in child_process_win.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "layout.h"

using ArgumentList = std::vector<std::wstring>;

// Every element of a command line, read as the C runtime that applications are
// built with reads it, so that the application gets from the launcher what it
// gets when started directly. The program name comes first, always there: quotes
// only switch quoting, backslashes are literal, and the first blank outside
// quotes ends it (empty where the line begins with a blank). In the arguments,
// blanks are spaces and tabs; 2n backslashes before a quote give n and the quote
// switches quoting, 2n+1 give n and a literal quote; "" inside quotes is a
// literal quote and quoting goes on; an open quote ends with the text. Every
// UTF-16 unit is kept.
ArgumentList split_command_line(std::wstring_view command_line);

// The launcher's own arguments: the split line without the program name.
ArgumentList launcher_arguments(std::wstring_view command_line);

// One element as the splitting rules read it back: enclosed in quotes only for a
// space or a tab, quotes escaped, trailing backslashes doubled only when enclosed.
std::wstring quote_argument(std::wstring_view argument);

// The runtime path, the entry script path and the arguments, each quoted, joined
// by single spaces.
std::wstring child_command_line(const LaunchPlan& plan, const ArgumentList& arguments);

// The system's limit for a command line, in UTF-16 units with the terminating null.
inline constexpr std::size_t kCommandLineLimit = 32767;

bool fits_command_line_limit(std::wstring_view command_line);

// The launcher stays through Ctrl+C and Ctrl+Break and leaves every other console
// event to the system's default handling.
bool handles_console_event(std::uint32_t event);

// The creation flags of the child. It shares the launcher's console, process
// group and error mode, and gets its Unicode environment block and its handle
// list. Where the launcher has no console to share, the child must not be given
// a new one with a window: launcher.exe then leaves it without a console, as its
// caller's own start would; the windowless launcher gives it a console that has
// no window, so that console programs it starts in turn open no windows either.
constexpr std::uint32_t child_creation_flags(bool launcher_has_console, bool windowless) {
  constexpr std::uint32_t kDetachedProcess = 0x00000008;
  constexpr std::uint32_t kCreateUnicodeEnvironment = 0x00000400;
  constexpr std::uint32_t kExtendedStartupInfoPresent = 0x00080000;
  constexpr std::uint32_t kCreateNoWindow = 0x08000000;
  const std::uint32_t shared = kCreateUnicodeEnvironment | kExtendedStartupInfoPresent;
  if (launcher_has_console) {
    return shared;
  }
  return shared | (windowless ? kCreateNoWindow : kDetachedProcess);
}

// The values a process finds in its standard handles, in the order input, output,
// error, as numbers.
using StandardHandleValues = std::array<std::uintptr_t, 3>;

// Which of them the windowless launcher may take for handles, given the flags of
// its own start-up information. A program of the GUI subsystem gets no console to
// fill its standard handles from, so they are what its caller put in the start-up
// information, and two flags give those fields other meanings: with
// STARTF_USEHOTKEY the input field holds a hotkey, and a start from the taskbar
// or a jump list (flag 0x400) puts the handle of a monitor in the output field.
// Null and INVALID_HANDLE_VALUE are no handle either.
constexpr std::array<bool, 3> standard_handles_in_use(std::uint32_t startup_flags, const StandardHandleValues& values) {
  constexpr std::uint32_t kUseHotkey = 0x00000200;
  constexpr std::uint32_t kHasShellData = 0x00000400;
  constexpr std::uintptr_t kInvalidHandleValue = ~std::uintptr_t{0};
  std::array<bool, 3> in_use{};
  for (std::size_t i = 0; i < values.size(); ++i) {
    in_use[i] = values[i] != 0 && values[i] != kInvalidHandleValue;
  }
  in_use[0] = in_use[0] && (startup_flags & kUseHotkey) == 0;
  in_use[1] = in_use[1] && (startup_flags & kHasShellData) == 0;
  return in_use;
}
