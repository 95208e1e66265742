// The launcher: starts the installation's runtime on its entry script with every
// argument of its own, and ends with the runtime's exit code.

#include <windows.h>

#include <string_view>

#include "child_env_win.h"
#include "child_process.h"
#include "child_process_win.h"
#include "layout_win.h"

namespace {

[[noreturn]] void fatal(std::wstring_view text) {
  write_failure_line(GetStdHandle(STD_ERROR_HANDLE), failure_line(text));
  ExitProcess(1);
}

}  // namespace

int main() {
  // No dialog boxes for missing media, crashes or unopenable files; the child inherits it.
  SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);

  const Result<LaunchPlan> plan = make_launch_plan();
  if (!plan.ok()) {
    fatal(system_error_text(plan.error()));
  }
  const EnvironmentList environment = make_child_environment(plan.value());
  const ArgumentList arguments = launcher_arguments(GetCommandLineW());

  const ChildExit child = run_child(plan.value(), environment, arguments);
  if (!child.failure.empty()) {
    fatal(child.failure);
  }
  if (child.exit_code != 0) {
    ExitProcess(child.exit_code);
  }
  return 0;
}
