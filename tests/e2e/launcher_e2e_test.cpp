// The built launcher end to end, driven from a Windows-side parent: an
// installation laid out in a temporary directory, the launcher copied in as
// tool.exe, and a stand-in runtime that reports what it received. Exit codes
// are read with GetExitCodeProcess, all 32 bits of them.

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::wstring>;
using testing::ElementsAreArray;

// Wine maps the Unix root to Z:.
std::wstring windows_path(const char* unix_path) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, unix_path, -1, nullptr, 0);
  std::wstring path(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, unix_path, -1, path.data(), size);
  path.pop_back();
  std::replace(path.begin(), path.end(), L'/', L'\\');
  return L"Z:" + path;
}

const std::wstring kBuiltLauncher = windows_path(LAUNCHER_EXE);
const std::wstring kBuiltStandIn = windows_path(STAND_IN_EXE);
const std::wstring kBuiltDriver = windows_path(DRIVER_EXE);

std::string utf8(std::wstring_view text) {
  const int units = static_cast<int>(text.size());
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), units, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), units, bytes.data(), size, nullptr, nullptr);
  return bytes;
}

std::wstring hex(std::uint64_t value) {
  wchar_t text[24];
  std::swprintf(text, 24, L"0x%llX", static_cast<unsigned long long>(value));
  return text;
}

struct HandleCloser {
  using pointer = HANDLE;
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
    }
  }
};
using Handle = std::unique_ptr<HANDLE, HandleCloser>;

// The system's text for a code, looked up the way the failure line is made:
// Wine's wording is not Windows', so it is never written out here.
std::wstring message_text(DWORD code) {
  wchar_t buffer[300];
  for (const DWORD language : {0x409UL, 0UL}) {
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, language,
                                  buffer, 300, nullptr);
    while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n')) {
      --length;
    }
    if (length > 0) {
      return {buffer, length};
    }
  }
  ADD_FAILURE() << "no system text for " << code;
  return {};
}

std::string read_bytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// What the stand-in runtime received (see runtime_stand_in.cpp).
struct Report {
  std::wstring command_line;
  Strings argv;
  Strings environment;  // without what Wine adds to every process, see below
  std::wstring stdin_kind;
  std::wstring stdout_kind;
  std::wstring stderr_kind;
  std::wstring probe;
  std::wstring module_path;
};

// Wine's loader sets these in every new process, after the environment it was
// given: an entry of the same name, in any letter case, moves to the end. So under
// Wine a child always has SystemRoot, and never sees the launcher's own SYSTEMROOT
// entry; that rule is left to the unit tests.
bool set_by_wine(std::wstring_view entry) {
  const std::wstring_view name = entry.substr(0, entry.find(L'='));
  return name.starts_with(L"WINE") || name == L"SystemDrive" || name == L"SystemRoot";
}

Strings without_wines_additions(Strings environment) {
  while (!environment.empty() && set_by_wine(environment.back())) {
    environment.pop_back();
  }
  return environment;
}

std::optional<Report> read_report(const fs::path& path) {
  const std::string bytes = read_bytes(path);
  Strings fields;
  std::wstring field;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto unit =
        static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
    if (unit == L'\0') {
      fields.push_back(std::move(field));
      field.clear();
    } else {
      field += unit;
    }
  }
  std::size_t next = 0;
  const auto take = [&fields, &next]() { return next < fields.size() ? fields[next++] : std::wstring(); };
  const auto take_list = [&](Strings& list) {
    const std::size_t count = std::wcstoul(take().c_str(), nullptr, 10);
    for (std::size_t i = 0; i < count && next < fields.size(); ++i) {
      list.push_back(take());
    }
  };
  Report report;
  report.command_line = take();
  take_list(report.argv);
  take_list(report.environment);
  report.stdin_kind = take();
  report.stdout_kind = take();
  report.stderr_kind = take();
  report.probe = take();
  report.module_path = take();
  report.environment = without_wines_additions(std::move(report.environment));
  if (next != fields.size() || report.probe.empty()) {
    return std::nullopt;
  }
  return report;
}

// How the test starts a program: command line, whole environment, standard handles.
struct Launch {
  std::wstring command_line = L"tool.exe";
  Strings environment;
  bool with_stdin = true;
  bool with_stdout_and_stderr = true;
  std::wstring application;  // empty: the installation's launcher
};

struct Outcome {
  DWORD exit_code = 0xDEADBEEF;
  std::string stdout_bytes;
  std::string stderr_bytes;
  std::optional<Report> report;
};

// One installation per test under the temporary directory:
//   <root>\tool.exe, <root>\node-runtime\node.exe (the stand-in), <root>\dist\index.cjs
// with the report and the standard streams beside <root>.
class Installation : public testing::Test {
protected:
  virtual std::wstring directory_name() const { return L"install"; }

  void SetUp() override {
    static int counter = 0;
    wchar_t temp[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0U);
    base_ = fs::path(temp) /
            (L"launcher-e2e-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter));
    root_ = (base_ / directory_name()).wstring();
    tool_ = root_ + L"\\tool.exe";
    runtime_ = root_ + L"\\node-runtime\\node.exe";
    entry_ = root_ + L"\\dist\\index.cjs";
    fs::create_directories(fs::path(root_) / L"node-runtime");
    fs::create_directories(fs::path(root_) / L"dist");
    fs::copy_file(kBuiltLauncher, tool_);
    fs::copy_file(kBuiltStandIn, runtime_);
    std::ofstream(fs::path(entry_)).put('\n');
    std::ofstream(base_ / L"stdin.txt").put('\n');
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  std::wstring with_root(std::wstring_view text) const {
    std::wstring result(text);
    for (std::size_t at; (at = result.find(L"{root}")) != std::wstring::npos;) {
      result.replace(at, 6, root_);
    }
    return result;
  }

  // The control entries the tests put first in every environment they give.
  Strings controls() const { return {L"E2E_REPORT=" + (base_ / L"report.bin").wstring()}; }

  Strings environment_with_controls(const Strings& entries) const {
    Strings all = controls();
    for (const std::wstring& entry : entries) {
      all.push_back(with_root(entry));
    }
    return all;
  }

  std::wstring child_command_line(std::wstring_view tail) const {
    std::wstring line = runtime_ + L" " + entry_;
    return tail.empty() ? line : line + L" " + std::wstring(tail);
  }

  // The child's exact command line, and the arguments its C runtime reads from it.
  void expect_child_received(const Outcome& outcome, std::wstring_view tail, const Strings& arguments) const {
    EXPECT_EQ(outcome.exit_code, 0U);
    ASSERT_TRUE(outcome.report);
    EXPECT_EQ(outcome.report->command_line, child_command_line(tail));
    Strings argv = {runtime_, entry_};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    EXPECT_THAT(outcome.report->argv, ElementsAreArray(argv));
  }

  Handle open_inheritable(const wchar_t* name, DWORD access, DWORD disposition) const {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    Handle file(CreateFileW((base_ / name).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                            0, nullptr));
    EXPECT_NE(file.get(), INVALID_HANDLE_VALUE) << GetLastError();
    return file;
  }

  Outcome run(const Launch& launch) const {
    std::error_code ignored;
    for (const wchar_t* left_over : {L"report.bin", L"stdout.txt", L"stderr.txt"}) {
      fs::remove(base_ / left_over, ignored);
    }
    Handle in = launch.with_stdin ? open_inheritable(L"stdin.txt", GENERIC_READ, OPEN_EXISTING) : nullptr;
    Handle out =
        launch.with_stdout_and_stderr ? open_inheritable(L"stdout.txt", GENERIC_WRITE, CREATE_ALWAYS) : nullptr;
    Handle err =
        launch.with_stdout_and_stderr ? open_inheritable(L"stderr.txt", GENERIC_WRITE, CREATE_ALWAYS) : nullptr;
    std::wstring block;
    for (const std::wstring& entry : environment_with_controls(launch.environment)) {
      block += entry;
      block += L'\0';
    }
    block += L'\0';

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.get();
    startup.hStdOutput = out.get();
    startup.hStdError = err.get();
    PROCESS_INFORMATION started{};
    std::wstring command_line = launch.command_line;
    const std::wstring& application = launch.application.empty() ? tool_ : launch.application;
    Outcome outcome;
    if (CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                       block.data(), nullptr, &startup, &started) == FALSE) {
      ADD_FAILURE() << "CreateProcessW: " << GetLastError();
      return outcome;
    }
    const Handle process(started.hProcess);
    CloseHandle(started.hThread);
    // Only a guard against a hang; nothing here is timed.
    if (WaitForSingleObject(process.get(), 60000) != WAIT_OBJECT_0) {
      ADD_FAILURE() << "still running after 60 s";
      TerminateProcess(process.get(), 0xDEAD);
      WaitForSingleObject(process.get(), INFINITE);
    }
    GetExitCodeProcess(process.get(), &outcome.exit_code);
    out.reset();
    err.reset();
    outcome.stdout_bytes = read_bytes(base_ / L"stdout.txt");
    outcome.stderr_bytes = read_bytes(base_ / L"stderr.txt");
    if (fs::exists(base_ / L"report.bin")) {
      outcome.report = read_report(base_ / L"report.bin");
      EXPECT_TRUE(outcome.report) << "malformed report";
    }
    return outcome;
  }

  // A unique name: ctest runs several test processes in one Wine prefix at once.
  std::wstring event_name(std::wstring_view purpose) const {
    return L"launcher-e2e-" + base_.filename().wstring() + L"-" + std::wstring(purpose);
  }

  fs::path base_;
  std::wstring root_;
  std::wstring tool_;
  std::wstring runtime_;
  std::wstring entry_;
};

// The same installation under a directory whose name has a space and non-ASCII letters.
class SpacedInstallation : public Installation {
protected:
  std::wstring directory_name() const override { return L"Mixed Case \u00DCn\u00EFc\u00F8d\u00E9"; }
};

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
