// The built launcher end to end, driven from a Windows-side parent (see
// installation.h): arguments, environment, exit codes, standard handles, Ctrl+C
// and the installation's location.

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "installation.h"

namespace e2e {
namespace {

// --- Arguments --------------------------------------------------------------------

// The test's own quoting: always enclosed, so it never relies on the rules the
// launcher has to get right.
std::wstring enclosed(std::wstring_view argument) {
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'"') {
      quoted.append(backslashes + 1, L'\\');
    }
    backslashes = c == L'\\' ? backslashes + 1 : 0;
    quoted += c;
  }
  quoted.append(backslashes, L'\\');
  return quoted + L"\"";
}

struct ArgumentCase {
  const char* name;
  Strings arguments;
  const wchar_t* child_tail;  // the child's command line after the runtime and entry script paths
};

class Arguments : public Installation, public testing::WithParamInterface<ArgumentCase> {};

TEST_P(Arguments, ReachTheChildUnchanged) {
  std::wstring command_line = L"tool.exe";
  for (const std::wstring& argument : GetParam().arguments) {
    command_line += L" " + enclosed(argument);
  }
  expect_child_received(run({.command_line = command_line}), GetParam().child_tail, GetParam().arguments);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Arguments,
    testing::Values(ArgumentCase{"None", {}, L""}, ArgumentCase{"Empty", {L""}, LR"("")"},
                    ArgumentCase{"EmptyBetween", {L"a", L"", L"b"}, LR"(a "" b)"},
                    ArgumentCase{"Spaces", {L"a b", L" lead", L"trail "}, LR"("a b" " lead" "trail ")"},
                    ArgumentCase{"Tabs", {L"a\tb", L"\t"}, L"\"a\tb\" \"\t\""},
                    ArgumentCase{"EmbeddedQuotes", {LR"(say "hi")", LR"(a"b)", LR"(")"}, LR"("say \"hi\"" a\"b \")"},
                    ArgumentCase{"TrailingBackslashes",
                                 {LR"(C:\dir\)", LR"(C:\my dir\)", LR"(a b\\)"},
                                 LR"(C:\dir\ "C:\my dir\\" "a b\\\\")"},
                    ArgumentCase{"BackslashesBeforeQuotes",
                                 {LR"(a\"b)", LR"(a\\"b)", LR"(a \\" b)"},
                                 LR"(a\\\"b a\\\\\"b "a \\\\\" b")"},
                    ArgumentCase{"LineFeedIsNotABlank", {L"line\nfeed"}, L"line\nfeed"},
                    ArgumentCase{"NonAscii",
                                 {L"\u00DCn\u00EFc\u00F8d\u00E9", L"\u65E5\u672C \u8A9E", L"\U0001F600"},
                                 L"\u00DCn\u00EFc\u00F8d\u00E9 \"\u65E5\u672C \u8A9E\" \U0001F600"},
                    ArgumentCase{"UnpairedSurrogates",
                                 {L"\xD800", L"x\xDC00y", L"\xDC00 \xD83D"},
                                 L"\xD800 x\xDC00y \"\xDC00 \xD83D\""}),
    [](const testing::TestParamInfo<ArgumentCase>& info) { return info.param.name; });

struct RawLineCase {
  const char* name;
  const wchar_t* launcher_line;  // the launcher's whole command line, program name included
  const wchar_t* child_tail;
  Strings arguments;
};

class RawCommandLine : public Installation, public testing::WithParamInterface<RawLineCase> {};

TEST_P(RawCommandLine, IsSplitByTheLaunchersRules) {
  expect_child_received(run({.command_line = GetParam().launcher_line}), GetParam().child_tail, GetParam().arguments);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RawCommandLine,
    testing::Values(
        RawLineCase{"ProgramNameOnly", L"tool.exe", L"", {}}, RawLineCase{"BlanksOnly", L" \t  ", L"", {}},
        RawLineCase{"LeadingAndTrailingBlanks", L" \t tool.exe  a\t b \t ", L"a b", {L"a", L"b"}},
        RawLineCase{"OneBackslashBeforeQuote", LR"(tool.exe a\"b)", LR"(a\"b)", {LR"(a"b)"}},
        RawLineCase{"TwoBackslashesBeforeQuote", LR"(tool.exe a\\"b c")", LR"("a\b c")", {LR"(a\b c)"}},
        RawLineCase{"ThreeBackslashesBeforeQuote", LR"(tool.exe a\\\"b)", LR"(a\\\"b)", {LR"(a\"b)"}},
        RawLineCase{"FourBackslashesBeforeQuote", LR"(tool.exe a\\\\"b c")", LR"("a\\b c")", {LR"(a\\b c)"}},
        RawLineCase{"BackslashesElsewhereAreLiteral",
                    LR"(tool.exe \\srv\share\ x\\)",
                    LR"(\\srv\share\ x\\)",
                    {LR"(\\srv\share\)", LR"(x\\)"}},
        RawLineCase{"DoubledQuoteInsideQuotesEndsThem", LR"(tool.exe "a""b" c)", LR"("a\"b c")", {LR"(a"b c)"}},
        RawLineCase{"TripledQuotes", LR"(tool.exe """a""" b)", LR"(\"a\" b)", {LR"("a")", L"b"}},
        RawLineCase{"EmptyQuotes", LR"(tool.exe "" x)", LR"("" x)", {L"", L"x"}},
        RawLineCase{"UnterminatedQuote", LR"(tool.exe "open ended)", LR"("open ended")", {L"open ended"}},
        RawLineCase{"QuotedProgramNameWithSpaces",
                    LR"("C:\Program Files\tool.exe" --flag "a b")",
                    LR"(--flag "a b")",
                    {L"--flag", L"a b"}},
        RawLineCase{"ProgramNameWithEscapedQuote", LR"(C:\a\"b c" d)", LR"("c d")", {L"c d"}}),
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
  EXPECT_EQ(outcome.stderr_bytes,
            utf8(L"tavrin launcher: fork/exec " + runtime_ + L": " + message_text(ERROR_FILENAME_EXCED_RANGE) + L"\n"));
}

// --- Environment ------------------------------------------------------------------

enum class ModuleDirectory { absent, directory, file };

struct EnvironmentCase {
  const char* name;
  ModuleDirectory modules;
  Strings given;     // after the control entries; "{root}" stands for the installation root
  Strings expected;  // the child's whole environment after the control entries
};

class Environment : public Installation, public testing::WithParamInterface<EnvironmentCase> {};

TEST_P(Environment, IsTheCallersWithTheInstallationsVariablesLast) {
  const fs::path modules = fs::path(root_) / L"openssl" / L"lib" / L"ossl-modules";
  if (GetParam().modules == ModuleDirectory::directory) {
    fs::create_directories(modules);
  } else if (GetParam().modules == ModuleDirectory::file) {
    fs::create_directories(modules.parent_path());
    std::ofstream(modules).put('\n');
  }
  // Control: started straight from here, the stand-in sees the given entries as they
  // are, so every difference below is the launcher's doing.
  const Outcome control = run({.environment = GetParam().given, .application = runtime_});
  ASSERT_TRUE(control.report);
  ASSERT_THAT(control.report->environment, ElementsAreArray(environment_with_controls(GetParam().given)));

  const Outcome outcome = run({.environment = GetParam().given});
  EXPECT_EQ(outcome.exit_code, 0U);
  ASSERT_TRUE(outcome.report);
  EXPECT_THAT(outcome.report->environment, ElementsAreArray(environment_with_controls(GetParam().expected)));
}

const Strings kInheritedOpenssl = {L"OPENSSL_CONF=C:\\old\\openssl.cnf", L"A=1", L"openssl_modules=C:\\old\\modules"};

INSTANTIATE_TEST_SUITE_P(
    Table, Environment,
    testing::Values(EnvironmentCase{"LowerCaseDistDirIsReplaced",
                                    ModuleDirectory::absent,
                                    {L"daxo_dist_dir=C:\\elsewhere", L"A=1"},
                                    {L"A=1", L"DAXO_DIST_DIR={root}"}},
                    EnvironmentCase{
                        "OpensslModuleDirectory",
                        ModuleDirectory::directory,
                        kInheritedOpenssl,
                        {L"A=1", L"DAXO_DIST_DIR={root}", L"OPENSSL_MODULES={root}\\openssl\\lib\\ossl-modules",
                         L"OPENSSL_CONF={root}\\openssl\\openssl.cnf"}},
                    EnvironmentCase{"OpensslModulesIsAFile",
                                    ModuleDirectory::file,
                                    kInheritedOpenssl,
                                    {L"OPENSSL_CONF=C:\\old\\openssl.cnf", L"A=1", L"openssl_modules=C:\\old\\modules",
                                     L"DAXO_DIST_DIR={root}"}},
                    EnvironmentCase{"NoOpenssl",
                                    ModuleDirectory::absent,
                                    kInheritedOpenssl,
                                    {L"OPENSSL_CONF=C:\\old\\openssl.cnf", L"A=1", L"openssl_modules=C:\\old\\modules",
                                     L"DAXO_DIST_DIR={root}"}},
                    EnvironmentCase{"DuplicateNamesKeepTheLastInItsPlace",
                                    ModuleDirectory::absent,
                                    {L"Path=C:\\one", L"A=1", L"B=2", L"PATH=C:\\two", L"a=3"},
                                    {L"B=2", L"PATH=C:\\two", L"a=3", L"DAXO_DIST_DIR={root}"}},
                    EnvironmentCase{"DriveEntriesKeptInOrder",
                                    ModuleDirectory::absent,
                                    {L"=D:=D:\\y", L"=C:=C:\\x", L"A=1", L"=::=::\\"},
                                    {L"=D:=D:\\y", L"=C:=C:\\x", L"A=1", L"=::=::\\", L"DAXO_DIST_DIR={root}"}}),
    [](const testing::TestParamInfo<EnvironmentCase>& info) { return info.param.name; });

// --- Exit codes -------------------------------------------------------------------

class ExitCode : public Installation, public testing::WithParamInterface<DWORD> {};

TEST_P(ExitCode, IsTheChildsAllThirtyTwoBits) {
  const Outcome outcome = run({.environment = {L"E2E_EXIT_CODE=" + hex(GetParam())}});
  EXPECT_TRUE(outcome.report) << "the child did not run";
  EXPECT_EQ(outcome.exit_code, GetParam()) << std::hex << outcome.exit_code;
  EXPECT_EQ(outcome.stderr_bytes, "");
}

INSTANTIATE_TEST_SUITE_P(Table, ExitCode, testing::Values(0U, 3U, 255U, 0xC000013AU, 0xFFFFFFFFU),
                         [](const testing::TestParamInfo<DWORD>& info) { return utf8(hex(info.param)); });

// --- Failures -----------------------------------------------------------------------

struct MissingRuntimeCase {
  const char* name;
  const wchar_t* removed;  // relative to the root
  DWORD error;
};

class MissingRuntime : public SpacedInstallation, public testing::WithParamInterface<MissingRuntimeCase> {};

TEST_P(MissingRuntime, IsOneUtf8FailureLineAndExitCodeOne) {
  fs::remove_all(fs::path(root_) / GetParam().removed);
  const Outcome outcome = run({});
  EXPECT_EQ(outcome.exit_code, 1U);
  EXPECT_EQ(outcome.stderr_bytes,
            utf8(L"tavrin launcher: fork/exec " + runtime_ + L": " + message_text(GetParam().error) + L"\n"));
  EXPECT_EQ(outcome.stdout_bytes, "");
}

INSTANTIATE_TEST_SUITE_P(Table, MissingRuntime,
                         testing::Values(MissingRuntimeCase{"NoDirectory", L"node-runtime", ERROR_PATH_NOT_FOUND},
                                         MissingRuntimeCase{"NoFile", L"node-runtime\\node.exe", ERROR_FILE_NOT_FOUND}),
                         [](const testing::TestParamInfo<MissingRuntimeCase>& info) { return info.param.name; });

// --- Standard handles and inheritance ---------------------------------------------------

struct StandardHandleCase {
  const char* name;
  bool with_stdin;
  bool with_stdout_and_stderr;
  Strings kinds;  // stdin, stdout, stderr as the child sees them
};

class StandardHandles : public Installation, public testing::WithParamInterface<StandardHandleCase> {};

TEST_P(StandardHandles, AreTheLaunchersOwn) {
  const std::wstring text = L"from the runtime \u00DCn\u00EFc\u00F8d\u00E9\n";
  const Outcome outcome = run({.environment = {L"E2E_STDOUT_TEXT=" + text, L"E2E_EXIT_CODE=7"},
                               .with_stdin = GetParam().with_stdin,
                               .with_stdout_and_stderr = GetParam().with_stdout_and_stderr});
  EXPECT_EQ(outcome.exit_code, 7U);
  ASSERT_TRUE(outcome.report);
  EXPECT_THAT((Strings{outcome.report->stdin_kind, outcome.report->stdout_kind, outcome.report->stderr_kind}),
              ElementsAreArray(GetParam().kinds));
  EXPECT_EQ(outcome.stdout_bytes, GetParam().with_stdout_and_stderr ? utf8(text) : "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, StandardHandles,
    testing::Values(StandardHandleCase{"NoInputOutputToAFile", false, true, {L"none", L"disk", L"disk"}},
                    StandardHandleCase{"NoneAtAll", false, false, {L"none", L"none", L"none"}}),
    [](const testing::TestParamInfo<StandardHandleCase>& info) { return info.param.name; });

TEST_F(Installation, CallersInheritableHandleDoesNotReachTheChild) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const Handle event(CreateEventW(&inherit, TRUE, FALSE, nullptr));
  ASSERT_TRUE(event);
  const Launch launch{.environment = {L"E2E_PROBE_HANDLE=" + hex(reinterpret_cast<ULONG_PTR>(event.get()))}};

  // Control: started straight from here with inheritance on and no list, the
  // stand-in does get the handle, so the probe can see a leak.
  Launch direct = launch;
  direct.application = runtime_;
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

// --- Ctrl+C ------------------------------------------------------------------------------

struct CtrlCCase {
  const char* name;
  const wchar_t* on_ctrl_c;  // what the stand-in does, see runtime_stand_in.cpp
  std::vector<const wchar_t*> events;
  const char* driver_report;  // see e2e_driver.cpp
};

class CtrlC : public Installation, public testing::WithParamInterface<CtrlCCase> {};

TEST_P(CtrlC, LeavesTheLauncherWaitingForTheChild) {
  Strings environment = {L"E2E_ON_CTRL_C=" + std::wstring(GetParam().on_ctrl_c)};
  std::vector<Handle> events;
  for (const wchar_t* purpose : GetParam().events) {
    const std::wstring name = event_name(purpose);
    events.emplace_back(CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
    ASSERT_TRUE(events.back());
    environment.push_back(L"E2E_" + std::wstring(purpose) + L"_EVENT=" + name);
  }
  const Outcome outcome = run({.command_line = L"e2e_driver.exe ctrl-c \"" + tool_ + L"\"",
                               .environment = environment,
                               .application = kBuiltDriver});
  EXPECT_EQ(outcome.exit_code, 0U);
  EXPECT_EQ(outcome.stdout_bytes, GetParam().driver_report);
}

INSTANTIATE_TEST_SUITE_P(Table, CtrlC,
                         testing::Values(CtrlCCase{"ChildHandlesItAndExitsZero",
                                                   L"handle",
                                                   {L"READY", L"HANDLED", L"FINISH"},
                                                   "stayed: yes\nexit: 0x00000000\n"},
                                         CtrlCCase{"ChildDiesOfIt", L"die", {L"READY"}, "exit: 0xC000013A\n"}),
                         [](const testing::TestParamInfo<CtrlCCase>& info) { return info.param.name; });

// --- The installation's location ------------------------------------------------------------

TEST_F(SpacedInstallation, RuntimePathIsQuotedAndTheRootIsPassedOn) {
  const Outcome outcome = run({.command_line = L"tool.exe x"});
  EXPECT_EQ(outcome.exit_code, 0U);
  ASSERT_TRUE(outcome.report);
  EXPECT_EQ(outcome.report->command_line, L"\"" + runtime_ + L"\" \"" + entry_ + L"\" x");
  EXPECT_THAT(outcome.report->argv, ElementsAreArray(Strings{runtime_, entry_, L"x"}));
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
  const Outcome control = run({.application = upper_case(runtime_)});
  ASSERT_TRUE(control.report);
  ASSERT_NE(control.report->module_path, runtime_);
  ASSERT_EQ(upper_case(control.report->module_path), upper_case(runtime_));

  const Outcome outcome = run({.application = upper_case(tool_)});
  EXPECT_EQ(outcome.exit_code, 0U);
  ASSERT_TRUE(outcome.report);
  EXPECT_EQ(outcome.report->command_line, L"\"" + runtime_ + L"\" \"" + entry_ + L"\"");
  ASSERT_FALSE(outcome.report->environment.empty());
  EXPECT_EQ(outcome.report->environment.back(), L"DAXO_DIST_DIR=" + root_);
}

}  // namespace
}  // namespace e2e
