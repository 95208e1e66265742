#pragma once

// The console a child is left with when a caller of the GUI subsystem starts it,
// directly and through each launcher (the cases of kCallerCases), checked the
// same way by every architecture's suite: the problems found, none when right.

#include <windows.h>

#include <string>
#include <vector>

#include "cases.h"
#include "launch.h"

namespace e2e {

// What the stand-in reported of its console, as one line for messages.
inline std::string console_state(const Report& report) {
  return "console " + utf8(report.console) + ", window " + utf8(report.console_window) + ", stdout on it " +
         utf8(report.stdout_on_console);
}

// The run's report, or a problem: the caller failed or the stand-in never ran.
inline const Report* reported(const Outcome& outcome, const std::string& who, std::vector<std::string>& problems) {
  for (const std::string& failure : outcome.harness_failures) {
    problems.push_back(who + ": " + failure);
  }
  if (outcome.stdout_bytes != "exit: 0x00000000\n") {
    problems.push_back(who + ": the caller reported " + escaped(widen_bytes(outcome.stdout_bytes)));
  }
  if (!outcome.report) {
    problems.push_back(who + ": no report from the stand-in");
    return nullptr;
  }
  return &*outcome.report;
}

inline std::vector<std::string> console_state_problems(const TemporaryInstallation& installation,
                                                       const CallerCase& caller) {
  std::vector<std::string> problems;
  const std::string failure = installation.add_windowless_launcher();
  if (!failure.empty()) {
    return {failure};
  }
  // Control: the state the table gives for this caller, so that a probe
  // that cannot see a console or its window fails here.
  const Outcome direct = installation.launch_from_gui_caller(caller.flags, installation.runtime());
  const Report* direct_report = reported(direct, "started directly", problems);
  if (direct_report == nullptr) {
    return problems;
  }
  const std::wstring expected_console = caller.direct_console ? L"yes" : L"no";
  const std::wstring expected_window = caller.direct_window ? L"yes" : L"no";
  if (direct_report->console != expected_console || direct_report->console_window != expected_window) {
    problems.push_back("control: started directly, the stand-in has " + console_state(*direct_report) +
                       ", expected console " + utf8(expected_console) + ", window " + utf8(expected_window));
  }

  const Outcome through_launcher = installation.launch_from_gui_caller(caller.flags, installation.tool());
  if (const Report* report = reported(through_launcher, "through launcher.exe", problems)) {
    if (console_state(*report) != console_state(*direct_report)) {
      problems.push_back("through launcher.exe the stand-in has " + console_state(*report) + ", started directly " +
                         console_state(*direct_report));
    }
  }

  const Outcome through_windowless = installation.launch_from_gui_caller(caller.flags, installation.toolw());
  if (const Report* report = reported(through_windowless, "through launcherw.exe", problems)) {
    if (report->console != L"yes" || report->console_window != L"no") {
      problems.push_back("through launcherw.exe the stand-in has " + console_state(*report) +
                         ", expected a console without a window");
    }
  }
  return problems;
}

}  // namespace e2e
