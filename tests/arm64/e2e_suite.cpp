// The end-to-end checks of the launcher where GoogleTest cannot be linked (ARM64
// here): the cases of tests/e2e/cases.h and tests/node/application.h, run with the
// same harness (tests/e2e/launch.h) as the x64 suite, from a Windows-side parent
// of the same architecture as the launcher.
//
//   e2e_suite GROUP|GROUP/CASE...
//
// Runs the named groups (see kGroups), or one case of a group. Writes a line for
// each case as it starts and ends, with what differed under a failed one, and
// last "N passed, N failed, N skipped". Exits 0 only when every case run passed
// or was skipped, something passed and every name given had cases to run.
//
// E2E_LAUNCHER chooses another launcher.exe than the one beside this program, such
// as a signed copy; E2E_RUNTIME names the real runtime that the Node groups run the
// example application with, and start directly as the judge of what the launcher
// gives the application (without it, those groups are skipped). A case that this
// system cannot show is skipped with a line "skipped: NAME: REASON"; when every
// case was skipped, the exit code is 77.

#include <windows.h>

#include <shellapi.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "application.h"
#include "cases.h"
#include "console_state.h"
#include "direct_start.h"
#include "installations.h"
#include "launch.h"
#include "random_arguments.h"
#include "windows_only.h"

namespace e2e {
namespace {

// --- Reporting --------------------------------------------------------------------------

void write_out(std::string_view text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// What one case found wrong.
class Check {
public:
  void fail(std::string what) { failures_.push_back(std::move(what)); }

  void expect(bool condition, std::string_view what) {
    if (!condition) {
      fail(std::string(what));
    }
  }

  void equal(const std::string& actual, const std::string& expected, std::string_view what) {
    if (actual != expected) {
      fail(std::string(what) + ": " + escaped(widen_bytes(actual)) + "\n    expected " +
           escaped(widen_bytes(expected)));
    }
  }

  void equal(const std::wstring& actual, const std::wstring& expected, std::string_view what) {
    if (actual != expected) {
      fail(std::string(what) + ": " + escaped(actual) + "\n    expected " + escaped(expected));
    }
  }

  void equal(const Strings& actual, const Strings& expected, std::string_view what) {
    if (actual != expected) {
      fail(std::string(what) + ": " + escaped(actual) + "\n    expected " + escaped(expected));
    }
  }

  void equal(DWORD actual, DWORD expected, std::string_view what) {
    if (actual != expected) {
      fail(std::string(what) + ": " + utf8(hex(actual)) + ", expected " + utf8(hex(expected)));
    }
  }

  // The harness's own failures, and whether the program started at all.
  [[nodiscard]] bool started(const Outcome& outcome) {
    for (const std::string& failure : outcome.harness_failures) {
      fail(failure);
    }
    return outcome.start_error == 0 && outcome.harness_failures.empty();
  }

  // The system cannot show the case; a skip with failures is a failure.
  void skip(std::string reason) { skip_reason_ = std::move(reason); }

  [[nodiscard]] const std::vector<std::string>& failures() const { return failures_; }
  [[nodiscard]] bool skipped() const { return failures_.empty() && !skip_reason_.empty(); }
  [[nodiscard]] const std::string& skip_reason() const { return skip_reason_; }

private:
  std::vector<std::string> failures_;
  std::string skip_reason_;
};

class Suite {
public:
  // Only the case of this name runs, when one is given.
  explicit Suite(std::string only_case = {}) : only_case_(std::move(only_case)) {}

  // Runs one case in a fresh installation of its own.
  void run(const std::string& name, std::wstring_view directory_name,
           const std::function<void(Check&, TemporaryInstallation&)>& body) {
    if (!only_case_.empty() && name != only_case_) {
      return;
    }
    write_out("[ RUN      ] " + name + "\n");
    Check check;
    TemporaryInstallation installation;
    const std::string failure = installation.lay_out(directory_name);
    if (failure.empty()) {
      body(check, installation);
    } else {
      check.fail(failure);
    }
    for (const std::string& what : check.failures()) {
      write_out("  " + what + "\n");
    }
    if (check.skipped()) {
      skip(name, check.skip_reason());
      write_out("[  SKIPPED ] " + name + "\n");
      return;
    }
    write_out((check.failures().empty() ? "[       OK ] " : "[  FAILED  ] ") + name + "\n");
    ++(check.failures().empty() ? passed_ : failed_);
  }

  void run(const std::string& name, const std::function<void(Check&, TemporaryInstallation&)>& body) {
    run(name, kPlainDirectoryName, body);
  }

  // A case that cannot run on this system, and why; never counted as passed.
  void skip(const std::string& name, std::string_view reason) {
    write_out("skipped: " + name + ": " + std::string(reason) + "\n");
    ++skipped_;
  }

  [[nodiscard]] unsigned passed() const { return passed_; }
  [[nodiscard]] unsigned failed() const { return failed_; }
  [[nodiscard]] unsigned skipped() const { return skipped_; }
  [[nodiscard]] unsigned ran() const { return passed_ + failed_ + skipped_; }

private:
  std::string only_case_;
  unsigned passed_ = 0;
  unsigned failed_ = 0;
  unsigned skipped_ = 0;
};

// --- Shared steps -------------------------------------------------------------------------

void expect_child_received(Check& check, const Outcome& outcome, const ExpectedChild& expected) {
  if (!check.started(outcome)) {
    return;
  }
  check.equal(outcome.exit_code, 0, "exit code");
  if (!outcome.report) {
    check.fail("no report from the child; standard error " + outcome.stderr_bytes);
    return;
  }
  check.equal(outcome.report->command_line, expected.command_line, "child's command line");
  check.equal(outcome.report->argv, expected.argv, "child's argv");
}

// A failure ends with exactly this line on standard error and exit code 1, to a
// file (UTF-8) and, unless only the file is asked for, to a console (where it must
// read right whatever the code page).
enum class FailureSinks { file, file_and_console };

void expect_failure_line(Check& check, const TemporaryInstallation& installation, const Launch& launch,
                         const std::wstring& text, FailureSinks sinks = FailureSinks::file_and_console) {
  const Outcome to_file = installation.launch(launch);
  if (check.started(to_file)) {
    check.equal(to_file.exit_code, 1, "exit code");
    check.equal(to_file.stderr_bytes, utf8(L"tavrin launcher: " + text + L"\n"), "standard error (a file)");
    check.equal(to_file.stdout_bytes, "", "standard output");
    check.expect(!to_file.report, "the child was started");
  }
  if (sinks == FailureSinks::file) {
    return;
  }
  const Outcome on_console = installation.launch_on_console(launch);
  if (check.started(on_console)) {
    check.equal(on_console.stdout_bytes, TemporaryInstallation::console_failure(text), "the console");
  }
}

// --- Groups -------------------------------------------------------------------------------

void arguments(Suite& suite) {
  for (const ArgumentCase& c : kArgumentCases) {
    suite.run(std::string("Arguments/") + c.name, [&c](Check& check, TemporaryInstallation& installation) {
      const Outcome outcome = installation.launch({.command_line = enclosed_command_line(c.arguments)});
      expect_child_received(check, outcome, installation.expected_child(c.child_tail, c.arguments));
    });
  }
}

void raw_command_lines(Suite& suite) {
  for (const RawLineCase& c : kRawLineCases) {
    suite.run(std::string("RawCommandLine/") + c.name, [&c](Check& check, TemporaryInstallation& installation) {
      const Outcome outcome = installation.launch({.command_line = whole_line(c)});
      expect_child_received(check, outcome, expected_child_for(installation, c));
    });
  }
}

constexpr std::uint64_t kRandomVectors = 240;
// Cases of their own, as the x64 suite's shards: a test bundle gives each one its
// own time-out, fitted to a quarter of the vectors.
constexpr std::uint64_t kRandomShards = 4;

// One shard of the random vectors through the launcher (see random_arguments.h):
// every kRandomShards-th, from the shard's number.
void random_vectors(Check& check, TemporaryInstallation& installation, std::uint64_t shard) {
  VectorCheck vectors(installation);
  std::uint64_t checked = 0;
  for (std::uint64_t index = shard; index < kRandomVectors; index += kRandomShards, ++checked) {
    const RandomVector vector = vectors.make(kDefaultArgumentSeed, index);
    if (const Mismatch mismatch = vectors.check(vector.arguments, vector.encoding)) {
      const Strings smallest = vectors.shrink(vector.arguments, vector.encoding);
      check.fail("index " + utf8(decimal(index)) + ": " + *mismatch + "  smallest failing: " + escaped(smallest));
      return;
    }
  }
  write_out("  " + utf8(decimal(checked)) + " vectors checked; starts refused by Wine and run again: " +
            utf8(decimal(static_cast<std::uint64_t>(start_retries()))) + "\n");
}

void random_arguments(Suite& suite) {
  for (std::uint64_t shard = 0; shard < kRandomShards; ++shard) {
    suite.run(
        "RandomArguments/Shard" + utf8(decimal(shard)),
        [shard](Check& check, TemporaryInstallation& installation) { random_vectors(check, installation, shard); });
  }
}

void environment(Suite& suite) {
  for (const EnvironmentCase& c : kEnvironmentCases) {
    suite.run(std::string("Environment/") + c.name, [&c](Check& check, TemporaryInstallation& installation) {
      check.expect(installation.add_module_directory(c.modules).empty(), "could not make the module directory");
      const Outcome control = installation.launch({.environment = c.given, .application = installation.runtime()});
      if (!check.started(control) || !control.report) {
        check.fail("control: the stand-in started directly gave no report");
        return;
      }
      check.equal(control.report->environment, installation.environment_with_controls(c.given),
                  "control: the environment as given");
      const Outcome outcome = installation.launch({.environment = c.given});
      if (!check.started(outcome) || !outcome.report) {
        check.fail("no report from the child; standard error " + outcome.stderr_bytes);
        return;
      }
      check.equal(outcome.exit_code, 0, "exit code");
      check.equal(outcome.report->environment, installation.environment_with_controls(c.expected),
                  "child's environment");
      check.equal(static_cast<DWORD>(outcome.report->system_root_entries), 1, "the caller's SystemRoot, once");
    });
  }
}

void exit_codes(Suite& suite) {
  for (const DWORD code : kExitCodes) {
    suite.run("ExitCode/" + utf8(hex(code)), [code](Check& check, TemporaryInstallation& installation) {
      const Outcome outcome = installation.launch({.environment = {L"E2E_EXIT_CODE=" + hex(code)}});
      if (check.started(outcome)) {
        check.expect(outcome.report.has_value(), "the child did not run");
        check.equal(outcome.exit_code, code, "exit code");
        check.equal(outcome.stderr_bytes, "", "standard error");
      }
    });
  }
}

void standard_handles(Suite& suite) {
  for (const StandardHandleCase& c : kStandardHandleCases) {
    suite.run(std::string("StandardHandles/") + c.name, [&c](Check& check, TemporaryInstallation& installation) {
      const StandardHandleRun expected = standard_handle_run(c);
      const Outcome outcome = installation.launch(expected.launch);
      if (!check.started(outcome) || !outcome.report) {
        check.fail("no report from the child");
        return;
      }
      check.equal(outcome.exit_code, expected.exit_code, "exit code");
      check.equal(Strings{outcome.report->stdin_kind, outcome.report->stdout_kind, outcome.report->stderr_kind},
                  expected.kinds, "the child's standard handles");
      check.equal(outcome.report->stdin_bytes, expected.stdin_bytes, "what the child read from its standard input");
      check.equal(outcome.report->stdout_write, expected.stdout_write, "the child's write to its standard output");
      check.equal(outcome.stdout_bytes, expected.stdout_bytes, "standard output");
    });
  }
  // An inheritable handle of the caller's, which only the three standard handles may pass.
  suite.run("StandardHandles/NoOtherHandleIsInherited", [](Check& check, TemporaryInstallation& installation) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const Handle event(CreateEventW(&inherit, TRUE, FALSE, nullptr));
    check.expect(event != nullptr, "CreateEventW failed");
    const Strings probe = {L"E2E_PROBE_HANDLE=" + hex(reinterpret_cast<ULONG_PTR>(event.get()))};
    // Control: started straight from here, the stand-in does get it, so a leak would show.
    const Outcome control = installation.launch({.environment = probe, .application = installation.runtime()});
    if (!check.started(control) || !control.report || control.report->probe != L"set") {
      check.fail("control: the stand-in started directly could not use the handle");
      return;
    }
    check.equal(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0, "control: the event");
    ResetEvent(event.get());
    const Outcome outcome = installation.launch({.environment = probe});
    if (!check.started(outcome) || !outcome.report) {
      check.fail("no report from the child");
      return;
    }
    check.expect(outcome.report->probe != L"set", "the child used the caller's handle");
    check.equal(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT, "the event");
    check.equal(outcome.report->stdout_kind, L"disk", "the child's standard output");
  });
}

void console_states(Suite& suite) {
  for (const CallerCase& c : kCallerCases) {
    suite.run(std::string("ConsoleState/") + c.name, [&c](Check& check, TemporaryInstallation& installation) {
      for (const std::string& problem : console_state_problems(installation, c)) {
        check.fail(problem);
      }
    });
  }
}

// The launcher's own failures, each to a file and, unless `sinks` says otherwise, to a console.
void launcher_failure_lines(Suite& suite, const std::string& group, FailureSinks sinks) {
  for (const MissingRuntimeCase& c : kMissingRuntimeCases) {
    suite.run(group + "/MissingRuntime" + c.name, kSpacedDirectoryName,
              [&c, sinks](Check& check, TemporaryInstallation& installation) {
                check.expect(installation.remove_from_root(c.removed).empty(), "could not remove the runtime");
                expect_failure_line(check, installation, {},
                                    L"fork/exec " + installation.runtime() + L": " + message_text(c.error), sinks);
              });
  }
  // In the spaced installation too, so that the console shows whether the line was written as UTF-16.
  suite.run(group + "/CommandLineBeyondTheSystemLimit", kSpacedDirectoryName,
            [sinks](Check& check, TemporaryInstallation& installation) {
              // The system cuts such a line without an error under Wine; the launcher must refuse it itself.
              const std::wstring argument(kLongestCommandLine - installation.child_command_line(L"").size(), L'x');
              expect_failure_line(
                  check, installation, {.command_line = L"tool.exe " + argument},
                  L"fork/exec " + installation.runtime() + L": " + message_text(ERROR_FILENAME_EXCED_RANGE), sinks);
            });
}

void failure_lines(Suite& suite) { launcher_failure_lines(suite, "FailureLine", FailureSinks::file_and_console); }

// The ARM64 Wine does not hand a program of the GUI subsystem the console
// handles its caller passes as standard handles, so the windowless launcher's
// failures are checked to a file there.
void failure_lines_to_a_file(Suite& suite) { launcher_failure_lines(suite, "FailureLineToAFile", FailureSinks::file); }

// Failures of the C++ runtime, in a program linked like the launcher under test
// (to a file only for the windowless one, as above).
void runtime_failures(Suite& suite) {
  const FailureSinks sinks = windowless_expected() ? FailureSinks::file : FailureSinks::file_and_console;
  for (const RuntimeFailureCase& c : kRuntimeFailureCases) {
    suite.run(std::string("RuntimeFailure/") + c.name, [&c, sinks](Check& check, TemporaryInstallation& installation) {
      expect_failure_line(check, installation,
                          {.command_line = L"probe.exe " + std::wstring(c.failure), .application = failure_probe()},
                          message_text(ERROR_NOT_ENOUGH_MEMORY), sinks);
    });
  }
  suite.run("RuntimeFailure/ProbeWithoutAFailure", [](Check& check, TemporaryInstallation& installation) {
    const Outcome outcome = installation.launch({.command_line = L"probe.exe none", .application = failure_probe()});
    if (check.started(outcome)) {
      check.equal(outcome.exit_code, 0, "exit code");
      check.equal(outcome.stderr_bytes, "", "standard error");
    }
  });
}

void command_line_limit(Suite& suite) {
  suite.run("CommandLineLimit/AtTheSystemLimitIsPassedWhole", [](Check& check, TemporaryInstallation& installation) {
    // With its terminating null the child's line is exactly 32767 units.
    const std::wstring argument(kLongestCommandLine - installation.child_command_line(L"").size() - 1, L'x');
    const Outcome outcome = installation.launch({.command_line = L"tool.exe " + argument});
    expect_child_received(check, outcome, installation.expected_child(argument, {argument}));
  });
}

void ctrl_c(Suite& suite) {
  for (const CtrlCCase& c : kCtrlCCases) {
    suite.run(std::string("CtrlC/") + c.name, [&c](Check& check, TemporaryInstallation& installation) {
      const CtrlCRun ctrl_c = installation.ctrl_c_run(c.on_ctrl_c, kCtrlCExitCode);
      if (!ctrl_c.failure.empty()) {
        check.fail(ctrl_c.failure);
        return;
      }
      const Outcome outcome = installation.launch(ctrl_c.launch);
      if (check.started(outcome)) {
        check.equal(outcome.exit_code, 0, "the driver's exit code");
        check.equal(outcome.stdout_bytes, c.driver_report, "the driver's report");
      }
    });
  }
}

std::wstring upper_case(std::wstring text) {
  const int units = static_cast<int>(text.size());
  LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, text.c_str(), units, text.data(), units);
  return text;
}

void installation_location(Suite& suite) {
  suite.run("Location/RuntimePathIsQuotedAndTheRootIsPassedOn", kSpacedDirectoryName,
            [](Check& check, TemporaryInstallation& installation) {
              const Outcome outcome = installation.launch({.command_line = L"tool.exe x"});
              expect_child_received(check, outcome,
                                    {L"\"" + installation.runtime() + L"\" \"" + installation.entry() + L"\" x",
                                     installation.child_argv({L"x"})});
              if (outcome.report) {
                check.equal(outcome.report->environment,
                            installation.environment_with_controls({L"DAXO_DIST_DIR={root}"}), "child's environment");
              }
            });
  // Short names cannot be shown from a Windows parent: the system respells the
  // image path to long names first (respelled_start.sh starts it from Linux).
  suite.run("Location/WrongLetterCaseIsRespelledAsTheDiskStoresIt", kSpacedDirectoryName,
            [](Check& check, TemporaryInstallation& installation) {
              // Control: a program started this way does see a wrongly cased path of its own.
              const Outcome control = installation.launch({.application = upper_case(installation.runtime())});
              if (!check.started(control) || !control.report || control.report->module_path == installation.runtime()) {
                check.fail("control: the stand-in did not see its path in upper case");
                return;
              }
              const Outcome outcome = installation.launch({.application = upper_case(installation.tool())});
              if (!check.started(outcome) || !outcome.report || outcome.report->environment.empty()) {
                check.fail("no report from the child");
                return;
              }
              check.equal(outcome.exit_code, 0, "exit code");
              check.equal(outcome.report->command_line,
                          L"\"" + installation.runtime() + L"\" \"" + installation.entry() + L"\"",
                          "child's command line");
              check.equal(outcome.report->environment.back(), L"DAXO_DIST_DIR=" + installation.root(),
                          "the last entry of the child's environment");
            });
}

// The example application with the real runtime (see installations.h), each
// installation laid out for the first case that uses it.
class NodeInstallations {
public:
  NodeInstallations() : failure_(scratch_.lay_out(L"unused")), installations_(scratch_.base()) {}
  [[nodiscard]] const std::string& failure() const { return failure_; }
  // A failure to lay one out fails the case that asked for it.
  [[nodiscard]] std::wstring path(Check& check, std::wstring_view name) {
    std::string failure;
    std::wstring root = installations_.root(name, failure);
    if (!failure.empty()) {
      check.fail("the installation " + utf8(name) + " could not be laid out: " + failure);
    }
    return root;
  }

private:
  TemporaryInstallation scratch_;
  std::string failure_;
  node_installations::Installations installations_;
};

NodeInstallations* node_laid_out = nullptr;

std::wstring node_installation(Check& check, std::wstring_view name) { return node_laid_out->path(check, name); }

Outcome run_application(Check& check, const TemporaryInstallation& scratch, std::wstring_view installation,
                        const Strings& arguments, const Strings& environment = {}) {
  const std::wstring launcher = node_installation(check, installation) + L"\\launcher.exe";
  return scratch.launch({.command_line = enclosed_command_line(arguments, enclosed(launcher)),
                         .environment = environment,
                         .application = launcher});
}

// Runs `cases` in the installations of the real runtime, laid out for them, or
// skips the group `group` where no runtime is given.
void with_node_installations(Suite& suite, const char* group, void (*cases)(Suite&)) {
  if (const std::optional<std::string> missing = node_installations::missing_runtime()) {
    suite.skip(group, *missing);
    return;
  }
  NodeInstallations installations;
  if (!installations.failure().empty()) {
    suite.run(std::string(group) + "/LayOut",
              [&](Check& check, TemporaryInstallation&) { check.fail(installations.failure()); });
    return;
  }
  node_laid_out = &installations;
  cases(suite);
  node_laid_out = nullptr;
}

void node_cases(Suite& suite) {
  suite.run("Node/ArgumentsReachProcessArgvUnchanged", [](Check& check, TemporaryInstallation& scratch) {
    const Outcome outcome = run_application(check, scratch, L"app", application::kArguments);
    if (check.started(outcome)) {
      check.equal(outcome.exit_code, 0, "exit code");
      check.equal(application::shown_value(outcome.stdout_bytes, "arguments").value_or("(not shown)"),
                  application::json_array(application::kArguments), "the application's process.argv");
      check.equal(outcome.stderr_bytes, "", "standard error");
    }
  });
  suite.run(
      "Node/BatchFileQuotesReachTheApplicationAsInADirectStart", [](Check& check, TemporaryInstallation& scratch) {
        for (const std::string& problem :
             direct_start::batch_file_problems(scratch, {node_installation(check, node_installations::kSpacedName)})) {
          check.fail(problem);
        }
      });
  suite.run(
      "Node/InstallationRootAndOpenSslVariablesReplaceInheritedOnes", [](Check& check, TemporaryInstallation& scratch) {
        const std::wstring root = node_installation(check, L"app");
        const Outcome outcome = run_application(
            check, scratch, L"app", {}, {L"daxo_dist_dir=C:\\elsewhere", L"OPENSSL_CONF=C:\\elsewhere\\openssl.cnf"});
        if (check.started(outcome)) {
          check.equal(outcome.exit_code, 0, "exit code");
          check.equal(application::shown_value(outcome.stdout_bytes, "DAXO_DIST_DIR").value_or(""), utf8(root),
                      "DAXO_DIST_DIR");
          check.equal(application::shown_value(outcome.stdout_bytes, "OPENSSL_CONF").value_or(""),
                      utf8(root + LR"(\openssl\openssl.cnf)"), "OPENSSL_CONF");
          check.equal(application::shown_value(outcome.stdout_bytes, "OPENSSL_MODULES").value_or(""),
                      utf8(root + LR"(\openssl\lib\ossl-modules)"), "OPENSSL_MODULES");
        }
      });
  suite.run("Node/ExitCodePassesThroughAllThirtyTwoBits", [](Check& check, TemporaryInstallation& scratch) {
    for (const std::uint32_t code : application::kExitCodes) {
      const Outcome outcome = run_application(check, scratch, L"app", {application::exit_argument(code)});
      if (check.started(outcome)) {
        check.equal(outcome.exit_code, code, "exit code for " + utf8(application::exit_argument(code)));
      }
    }
  });
  // Started as from Explorer: no standard handles for the launcher or the
  // application, whose writes to its standard output and error must not stop it.
  suite.run(
      "Node/WindowlessWithoutStandardHandlesRunsTheApplication", [](Check& check, TemporaryInstallation& scratch) {
        const std::wstring root = node_installation(check, L"windowless");
        const std::wstring launcher = root + L"\\launcherw.exe";
        const std::wstring report = root + L"\\report.json";
        for (const std::uint32_t code : application::kExitCodes) {
          DeleteFileW(report.c_str());
          Strings arguments = application::kArguments;
          arguments.push_back(application::exit_argument(code));
          const Outcome outcome = scratch.launch({.command_line = enclosed_command_line(arguments, enclosed(launcher)),
                                                  .environment = {L"NODE_REPORT=" + report},
                                                  .with_stdin = false,
                                                  .with_stdout_and_stderr = false,
                                                  .application = launcher,
                                                  .creation_flags = DETACHED_PROCESS});
          if (check.started(outcome)) {
            check.equal(outcome.exit_code, code, "exit code");
            check.equal(read_file(report).value_or("(no report)"), application::windowless_report(arguments, root),
                        "the application's report");
          }
        }
      });
  suite.run("Node/MissingEntryScriptEndsWithTheRuntimesOwnFailure", [](Check& check, TemporaryInstallation& scratch) {
    const std::wstring root = node_installation(check, L"no-entry");
    const Outcome outcome = run_application(check, scratch, L"no-entry", {L"ignored"});
    if (check.started(outcome)) {
      check.equal(outcome.exit_code, 1, "exit code");
      check.expect(outcome.stderr_bytes.find("Cannot find module") != std::string::npos &&
                       outcome.stderr_bytes.find(utf8(root + LR"(\dist\index.cjs)")) != std::string::npos,
                   "the runtime's own failure, naming the entry script: " + outcome.stderr_bytes);
      check.expect(outcome.stderr_bytes.find("tavrin launcher:") == std::string::npos,
                   "a failure line of the launcher's");
      check.equal(outcome.stdout_bytes, "", "standard output");
    }
  });
}

// The judge of what the application must receive is the runtime started
// directly on the same line (see direct_start.h).
void node_raw_line_cases(Suite& suite) {
  for (const RawLineCase& c : kRawLineCases) {
    suite.run(std::string("NodeRawLine/") + c.name, [&c](Check& check, TemporaryInstallation& scratch) {
      for (const std::string& problem :
           direct_start::raw_line_problems(scratch, {node_installation(check, L"app")}, c)) {
        check.fail(problem);
      }
    });
  }
}

void node_caller_block_cases(Suite& suite) {
  for (const CallerBlockCase& c : kCallerBlockCases) {
    suite.run(std::string("NodeCallerBlock/") + c.name, [&c](Check& check, TemporaryInstallation& scratch) {
      for (const std::string& problem :
           direct_start::caller_block_problems(scratch, {node_installation(check, L"environment")}, c)) {
        check.fail(problem);
      }
    });
  }
}

void node(Suite& suite) { with_node_installations(suite, "Node", node_cases); }
void node_raw_lines(Suite& suite) { with_node_installations(suite, "NodeRawLine", node_raw_line_cases); }
void node_caller_blocks(Suite& suite) { with_node_installations(suite, "NodeCallerBlock", node_caller_block_cases); }

// What only Windows shows in full (windows_only.h), skipped where this system cannot.
void windows_only(Suite& suite) {
  for (const WindowsOnlyCase& c : windows_only_cases()) {
    suite.run("WindowsOnly/" + c.name, [&c](Check& check, TemporaryInstallation& installation) {
      const CaseResult result = c.run(installation);
      for (const std::string& failure : result.failures) {
        check.fail(failure);
      }
      check.skip(result.skip_reason);
    });
  }
}

struct Group {
  const wchar_t* name;
  void (*run)(Suite&);
};

const Group kGroups[] = {
    {L"Arguments", arguments},
    {L"RawCommandLine", raw_command_lines},
    {L"RandomArguments", random_arguments},
    {L"Environment", environment},
    {L"ExitCode", exit_codes},
    {L"StandardHandles", standard_handles},
    {L"ConsoleState", console_states},
    {L"FailureLine", failure_lines},
    {L"FailureLineToAFile", failure_lines_to_a_file},
    {L"RuntimeFailure", runtime_failures},
    {L"CommandLineLimit", command_line_limit},
    {L"CtrlC", ctrl_c},
    {L"Location", installation_location},
    {L"Node", node},
    {L"NodeRawLine", node_raw_lines},
    {L"NodeCallerBlock", node_caller_blocks},
    {L"WindowsOnly", windows_only},
};

}  // namespace
}  // namespace e2e

// Runs the groups and cases named, each on a suite of its own: "GROUP" or "GROUP/CASE".
int wmain(int argc, wchar_t** argv) {
  using e2e::write_out;
  unsigned passed = 0;
  unsigned failed = 0;
  unsigned skipped = 0;
  bool all_named_ran = argc > 1;
  for (int i = 1; i < argc; ++i) {
    const std::wstring_view name = argv[i];
    const std::wstring_view group_name = name.substr(0, name.find(L'/'));
    e2e::Suite suite(group_name.size() == name.size() ? std::string() : e2e::utf8(name));
    for (const e2e::Group& group : e2e::kGroups) {
      if (group_name == group.name) {
        group.run(suite);
      }
    }
    if (suite.ran() == 0) {
      write_out("no cases named " + e2e::utf8(name) + "\n");
      all_named_ran = false;
    }
    passed += suite.passed();
    failed += suite.failed();
    skipped += suite.skipped();
  }
  const auto count = [](unsigned n) { return e2e::utf8(e2e::decimal(n)); };
  write_out(count(passed) + " passed, " + count(failed) + " failed, " + count(skipped) + " skipped\n");
  if (!all_named_ran || failed > 0) {
    return 1;
  }
  constexpr int kAllSkipped = 77;  // what a test runner counts as skipped, not passed
  return passed == 0 ? kAllSkipped : 0;
}
