// The built launcher end to end, driven from a Windows-side parent (see
// launch.h) through the cases of cases.h: arguments, environment, exit codes,
// standard handles, the console a GUI caller leaves, Ctrl+C and the
// installation's location. What only Windows shows is in windows_only_test.cpp.

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "cases.h"
#include "console_state.h"
#include "installation.h"

namespace e2e {
namespace {

// --- Arguments --------------------------------------------------------------------

class Arguments : public Installation, public testing::WithParamInterface<ArgumentCase> {};

TEST_P(Arguments, ReachTheChildUnchanged) {
  const Outcome outcome = run({.command_line = enclosed_command_line(GetParam().arguments)});
  expect_child_received(outcome, GetParam().child_tail, GetParam().arguments);
}

INSTANTIATE_TEST_SUITE_P(Table, Arguments, testing::ValuesIn(kArgumentCases),
                         [](const testing::TestParamInfo<ArgumentCase>& info) { return info.param.name; });

class RawCommandLine : public Installation, public testing::WithParamInterface<RawLineCase> {};

// The child gets the arguments as the C runtime reads them (the real runtime is
// the judge of that reading in the node tests), spelled as its command line must.
TEST_P(RawCommandLine, IsReadAsTheCRuntimeReadsIt) {
  const ExpectedChild expected = expected_child_for(*this, GetParam());
  expect_child_received(run({.command_line = whole_line(GetParam())}), expected);
}

INSTANTIATE_TEST_SUITE_P(Table, RawCommandLine, testing::ValuesIn(kRawLineCases),
                         [](const testing::TestParamInfo<RawLineCase>& info) { return info.param.name; });

TEST_F(Installation, CommandLineAtTheSystemLimitIsPassedWhole) {
  // With its terminating null the child's line is exactly 32767 units.
  const std::wstring argument(32766 - child_command_line(L"").size() - 1, L'x');
  expect_child_received(run({.command_line = L"tool.exe " + argument}), argument, {argument});
}

TEST_F(Installation, CommandLineBeyondTheSystemLimitIsRefused) {
  // The system cuts such a line without an error under Wine; the launcher must refuse it itself.
  const std::wstring argument(32766 - child_command_line(L"").size(), L'x');
  const Outcome outcome = run({.command_line = L"tool.exe " + argument});
  EXPECT_EQ(outcome.exit_code, 1U);
  EXPECT_FALSE(outcome.report) << "the child was started";
  EXPECT_EQ(outcome.stderr_bytes, failure_line(ERROR_FILENAME_EXCED_RANGE));
}

// --- Environment ------------------------------------------------------------------

class Environment : public Installation, public testing::WithParamInterface<EnvironmentCase> {};

TEST_P(Environment, IsTheCallersWithTheInstallationsVariablesLast) {
  ASSERT_EQ(add_module_directory(GetParam().modules), "");
  // Control: started straight from here, the stand-in sees the given entries as they
  // are, so every difference below is the launcher's doing.
  const Outcome control = run({.environment = GetParam().given, .application = runtime()});
  ASSERT_TRUE(control.report);
  ASSERT_THAT(control.report->environment, ElementsAreArray(environment_with_controls(GetParam().given)));

  const Outcome outcome = run({.environment = GetParam().given});
  EXPECT_EQ(outcome.exit_code, 0U);
  ASSERT_TRUE(outcome.report);
  EXPECT_THAT(outcome.report->environment, ElementsAreArray(environment_with_controls(GetParam().expected)));
  EXPECT_EQ(outcome.report->system_root_entries, 1U) << "the caller's SystemRoot, once";
}

INSTANTIATE_TEST_SUITE_P(Table, Environment, testing::ValuesIn(kEnvironmentCases),
                         [](const testing::TestParamInfo<EnvironmentCase>& info) { return info.param.name; });

// --- Exit codes -------------------------------------------------------------------

class ExitCode : public Installation, public testing::WithParamInterface<DWORD> {};

TEST_P(ExitCode, IsTheChildsAllThirtyTwoBits) {
  const Outcome outcome = run({.environment = {L"E2E_EXIT_CODE=" + hex(GetParam())}});
  EXPECT_TRUE(outcome.report) << "the child did not run";
  EXPECT_EQ(outcome.exit_code, GetParam()) << std::hex << outcome.exit_code;
  EXPECT_EQ(outcome.stderr_bytes, "");
}

INSTANTIATE_TEST_SUITE_P(Table, ExitCode, testing::ValuesIn(kExitCodes),
                         [](const testing::TestParamInfo<DWORD>& info) { return utf8(hex(info.param)); });

// --- Failures -----------------------------------------------------------------------

class MissingRuntime : public SpacedInstallation, public testing::WithParamInterface<MissingRuntimeCase> {};

TEST_P(MissingRuntime, IsOneUtf8FailureLineAndExitCodeOne) {
  ASSERT_EQ(remove_from_root(GetParam().removed), "");
  const Outcome outcome = run({});
  EXPECT_EQ(outcome.exit_code, 1U);
  EXPECT_EQ(outcome.stderr_bytes, failure_line(GetParam().error));
  EXPECT_EQ(outcome.stdout_bytes, "");
}

// On a console the line is written as UTF-16, so the installation's non-ASCII
// letters show right whatever the console's code page.
TEST_P(MissingRuntime, ShowsOnAConsoleAsTheSameLine) {
  ASSERT_EQ(remove_from_root(GetParam().removed), "");
  const Outcome outcome = run_on_console({});
  EXPECT_EQ(outcome.stdout_bytes, console_failure(L"fork/exec " + runtime() + L": " + message_text(GetParam().error)));
}

INSTANTIATE_TEST_SUITE_P(Table, MissingRuntime, testing::ValuesIn(kMissingRuntimeCases),
                         [](const testing::TestParamInfo<MissingRuntimeCase>& info) { return info.param.name; });

// --- Standard handles and inheritance ---------------------------------------------------

class StandardHandles : public Installation, public testing::WithParamInterface<StandardHandleCase> {};

TEST_P(StandardHandles, AreTheLaunchersOwn) {
  const StandardHandleRun expected = standard_handle_run(GetParam());
  const Outcome outcome = run(expected.launch);
  EXPECT_EQ(outcome.exit_code, expected.exit_code);
  ASSERT_TRUE(outcome.report);
  EXPECT_THAT((Strings{outcome.report->stdin_kind, outcome.report->stdout_kind, outcome.report->stderr_kind}),
              ElementsAreArray(expected.kinds));
  EXPECT_EQ(outcome.report->stdin_bytes, expected.stdin_bytes);
  EXPECT_EQ(outcome.report->stdout_write, expected.stdout_write);
  EXPECT_EQ(outcome.stdout_bytes, expected.stdout_bytes);
}

INSTANTIATE_TEST_SUITE_P(Table, StandardHandles, testing::ValuesIn(kStandardHandleCases),
                         [](const testing::TestParamInfo<StandardHandleCase>& info) { return info.param.name; });

TEST_F(Installation, CallersInheritableHandleDoesNotReachTheChild) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const Handle event(CreateEventW(&inherit, TRUE, FALSE, nullptr));
  ASSERT_TRUE(event);
  const Launch launch{.environment = {L"E2E_PROBE_HANDLE=" + hex(reinterpret_cast<ULONG_PTR>(event.get()))}};

  // Control: started straight from here with inheritance on and no list, the
  // stand-in does get the handle, so the probe can see a leak.
  Launch direct = launch;
  direct.application = runtime();
  const Outcome control = run(direct);
  ASSERT_TRUE(control.report);
  ASSERT_EQ(control.report->probe, L"set");
  ASSERT_EQ(WaitForSingleObject(event.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
  ResetEvent(event.get());

  const Outcome outcome = run(launch);
  EXPECT_EQ(outcome.exit_code, 0U);
  ASSERT_TRUE(outcome.report);
  EXPECT_NE(outcome.report->probe, L"set");
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(outcome.report->stdout_kind, L"disk");
}

// --- Console state ---------------------------------------------------------------------

class ConsoleState : public Installation, public testing::WithParamInterface<CallerCase> {};

TEST_P(ConsoleState, IsTheDirectStartsOrAConsoleWithoutAWindow) {
  EXPECT_THAT(console_state_problems(*this, GetParam()), testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Table, ConsoleState, testing::ValuesIn(kCallerCases),
                         [](const testing::TestParamInfo<CallerCase>& info) { return info.param.name; });

// --- Ctrl+C ------------------------------------------------------------------------------

class CtrlC : public Installation, public testing::WithParamInterface<CtrlCCase> {};

TEST_P(CtrlC, LeavesTheLauncherWaitingForTheChild) {
  const CtrlCRun ctrl_c = ctrl_c_run(GetParam().on_ctrl_c, kCtrlCExitCode);
  ASSERT_EQ(ctrl_c.failure, "");
  const Outcome outcome = run(ctrl_c.launch);
  EXPECT_EQ(outcome.exit_code, 0U);
  EXPECT_EQ(outcome.stdout_bytes, GetParam().driver_report);
}

INSTANTIATE_TEST_SUITE_P(Table, CtrlC, testing::ValuesIn(kCtrlCCases),
                         [](const testing::TestParamInfo<CtrlCCase>& info) { return info.param.name; });

// --- The installation's location ------------------------------------------------------------

TEST_F(SpacedInstallation, RuntimePathIsQuotedAndTheRootIsPassedOn) {
  const Outcome outcome = run({.command_line = L"tool.exe x"});
  EXPECT_EQ(outcome.exit_code, 0U);
  ASSERT_TRUE(outcome.report);
  EXPECT_EQ(outcome.report->command_line, L"\"" + runtime() + L"\" \"" + entry() + L"\" x");
  EXPECT_THAT(outcome.report->argv, ElementsAreArray(Strings{runtime(), entry(), L"x"}));
  EXPECT_THAT(outcome.report->environment, ElementsAreArray(environment_with_controls({L"DAXO_DIST_DIR={root}"})));
}

// Short names cannot be shown from here: Wine respells the image path to long
// names before the launcher sees it (respelled_start.sh starts it from Linux).
// Upper case survives where an element could not be a short name.
std::wstring upper_case(std::wstring text) {
  CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

TEST_F(SpacedInstallation, WrongLetterCaseIsRespelledAsTheDiskStoresIt) {
  // Control: a program started this way does see a wrongly cased path of its own.
  const Outcome control = run({.application = upper_case(runtime())});
  ASSERT_TRUE(control.report);
  ASSERT_NE(control.report->module_path, runtime());
  ASSERT_EQ(upper_case(control.report->module_path), upper_case(runtime()));

  const Outcome outcome = run({.application = upper_case(tool())});
  EXPECT_EQ(outcome.exit_code, 0U);
  ASSERT_TRUE(outcome.report);
  EXPECT_EQ(outcome.report->command_line, L"\"" + runtime() + L"\" \"" + entry() + L"\"");
  ASSERT_FALSE(outcome.report->environment.empty());
  EXPECT_EQ(outcome.report->environment.back(), L"DAXO_DIST_DIR=" + root());
}

}  // namespace
}  // namespace e2e
