// The launcher: starts the installation's runtime on its entry script with every
// argument of its own, and ends with the runtime's exit code.
//
// The process starts in main itself (linked with -nostartfiles -e main): the
// launcher reads its command line with GetCommandLineW, has no static
// constructors and ends through ExitProcess, so the C runtime's start-up code
// would only cost start-up time and ten kilobytes.
//
// This file makes both launchers: launcher.exe for the console subsystem, and,
// compiled with LAUNCHER_WINDOWLESS=1, launcherw.exe for the GUI subsystem, which
// never gives the application a console window and shows its failure line in a
// message box when it has no standard error that takes it.

#include <windows.h>

#include <string_view>

#include "child_env_win.h"
#include "child_process.h"
#include "child_process_win.h"
#include "failure_win.h"
#include "fatal.h"
#include "launcher_identity.h"
#include "layout_win.h"

#ifndef LAUNCHER_WINDOWLESS
#define LAUNCHER_WINDOWLESS 0
#endif
constexpr bool kWindowless = LAUNCHER_WINDOWLESS != 0;
// How long the windowless launcher lets the "working in background" pointer show
// before it ends it, at most: too short to notice.
constexpr DWORD kStartFeedbackDelayMs = 200;

// The compiler calls __main at the top of main to run static constructors, which
// the launcher does not have; the C runtime's version needs its start-up code.
extern "C" {
void __main();    // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
void __main() {}  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
}

void fatal(std::wstring_view text) {
  const HANDLE standard_error = GetStdHandle(STD_ERROR_HANDLE);
  if constexpr (kWindowless) {
    write_failure_windowless(kProductName, standard_error, text);
  } else {
    write_failure_line(standard_error, text);
  }
  ExitProcess(1);
}

int main() {
  // No dialog boxes for missing media, crashes or unopenable files; the child inherits it.
  SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);

  const Result<LaunchPlan> plan = make_launch_plan();
  if (!plan.ok()) {
    fatal(system_error_text(plan.error()).view());
  }
  const ChildEnvironment environment = make_child_environment(plan.value());
  const ArgumentList arguments = launcher_arguments(GetCommandLineW());

  if (SetConsoleCtrlHandler(console_control_handler, TRUE) == FALSE) {
    fatal(failure_text(L"SetConsoleCtrlHandler", GetLastError()));
  }
  const Result<UniqueHandle> process = start_child(plan.value(), environment.list, arguments,
                                                   child_creation_flags(has_console(), kWindowless), kWindowless);
  if (!process.ok()) {
    fatal(failure_text(L"fork/exec " + plan.value().runtime_path, process.error()));
  }
  if constexpr (kWindowless) {
    // A child that ends within a moment takes the pointer away with the launcher,
    // and user32, which costs more than the whole start of a short run, is never
    // loaded; for one that runs on, the launcher waits as a GUI program from then
    // on, and the pointer ends while the child works.
    if (WaitForSingleObject(process.value().get(), kStartFeedbackDelayMs) == WAIT_TIMEOUT) {
      wait_reading_messages(process.value().get());
    }
  }
  const ChildExit child = wait_for_exit(process.value());
  if (!child.failure.empty()) {
    fatal(child.failure);
  }
  // There is no start-up code to return to: the process ends here, with all 32
  // bits of the child's code (0 included).
  ExitProcess(child.exit_code);
}
