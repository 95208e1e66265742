// The launcher with the real runtime and the example application (examples/app),
// driven from a Windows-side parent that captures through CreatePipe pipes:
// node.exe cannot use the Unix pipes that ctest captures with. Skipped, with the
// reason, where no runtime is given (see installations.h).

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "application.h"
#include "direct_start.h"
#include "installations.h"
#include "unique_handle.h"

namespace {

using application::json_array;
using application::shown_value;
using testing::HasSubstr;
using testing::Not;

// The installations of installations.h, laid out once for all the checks here
// and removed after the last.
class NodeRun : public testing::Test {
protected:
  static void SetUpTestSuite() {
    scratch_ = new e2e::TemporaryInstallation;
    failure_ = scratch_->lay_out(L"unused");
    if (failure_.empty() && !node_installations::missing_runtime()) {
      failure_ = node_installations::lay_out(scratch_->base());
    }
  }
  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }
  void SetUp() override {
    if (const std::optional<std::string> missing = node_installations::missing_runtime()) {
      GTEST_SKIP() << *missing;
    }
    ASSERT_EQ(failure_, "") << "the installations could not be laid out";
  }
  static std::wstring installation(std::wstring_view name) { return scratch_->base() + L"\\" + std::wstring(name); }
  static const e2e::TemporaryInstallation& scratch() { return *scratch_; }

private:
  static inline e2e::TemporaryInstallation* scratch_ = nullptr;
  static inline std::string failure_;
};

// The usual quoting for the C runtime's argument rules; it never puts "" inside quotes.
std::wstring quote_argument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(argument);
  }
  std::wstring result = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    result.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    result += c;
  }
  result.append(2 * backslashes, L'\\');
  return result + L"\"";
}

std::string read_to_end(HANDLE pipe) {
  std::string text;
  char buffer[4096];
  DWORD count = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &count, nullptr) != FALSE && count > 0) {
    text.append(buffer, count);
  }
  return text;
}

struct Pipe {
  UniqueHandle read_end;
  UniqueHandle write_end;  // inheritable
};

Pipe make_pipe() {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  EXPECT_NE(CreatePipe(&read_end, &write_end, &inheritable, 0), FALSE);
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  return {UniqueHandle(read_end), UniqueHandle(write_end)};
}

struct LauncherRun {
  std::uint32_t exit_code = 0;
  std::string out;
  std::string err;
};

// Runs the installation's launcher with `arguments`, standard input on NUL and
// standard output and error captured, and waits for it.
LauncherRun run_launcher(const std::wstring& root, const std::vector<std::wstring>& arguments) {
  const std::wstring launcher = root + L"\\launcher.exe";
  std::wstring command_line = quote_argument(launcher);
  for (const std::wstring& argument : arguments) {
    command_line += L" " + quote_argument(argument);
  }
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  const UniqueHandle input(
      CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr));
  Pipe out = make_pipe();
  Pipe err = make_pipe();

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.get();
  startup.hStdOutput = out.write_end.get();
  startup.hStdError = err.write_end.get();
  PROCESS_INFORMATION child{};
  LauncherRun run;
  if (CreateProcessW(launcher.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                     &child) == FALSE) {
    ADD_FAILURE() << "cannot start the launcher: error " << GetLastError();
    return run;
  }
  const UniqueHandle process(child.hProcess);
  CloseHandle(child.hThread);
  // Only the child's copies may keep the pipes open now.
  out.write_end.reset();
  err.write_end.reset();

  std::thread err_reader([&] { run.err = read_to_end(err.read_end.get()); });
  run.out = read_to_end(out.read_end.get());
  err_reader.join();
  WaitForSingleObject(process.get(), INFINITE);
  DWORD exit_code = 0;
  EXPECT_NE(GetExitCodeProcess(process.get(), &exit_code), FALSE);
  run.exit_code = exit_code;
  return run;
}

// Sets a variable of the test process, which the launcher inherits, for one scope.
class ScopedVariable {
public:
  ScopedVariable(const wchar_t* name, const wchar_t* value) : name_(name) { SetEnvironmentVariableW(name, value); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;
  ~ScopedVariable() { SetEnvironmentVariableW(name_, nullptr); }

private:
  const wchar_t* name_;
};

TEST_F(NodeRun, ArgumentsReachProcessArgvUnchanged) {
  const LauncherRun run = run_launcher(installation(L"app"), application::kArguments);
  EXPECT_EQ(run.exit_code, 0U) << run.err;
  EXPECT_EQ(shown_value(run.out, "arguments"), json_array(application::kArguments)) << run.out;
  EXPECT_EQ(run.err, "");
}

// The judge of what the application must receive is the runtime started directly
// on the same line (see direct_start.h).
class NodeRawLine : public NodeRun, public testing::WithParamInterface<e2e::RawLineCase> {};

TEST_P(NodeRawLine, GivesTheApplicationWhatADirectStartGives) {
  EXPECT_THAT(direct_start::raw_line_problems(scratch(), {installation(L"app")}, GetParam()), testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Table, NodeRawLine, testing::ValuesIn(e2e::kRawLineCases),
                         [](const testing::TestParamInfo<e2e::RawLineCase>& info) { return info.param.name; });

TEST_F(NodeRun, BatchFileQuotesReachTheApplicationAsInADirectStart) {
  EXPECT_THAT(direct_start::batch_file_problems(scratch(), {installation(node_installations::kSpacedName)}),
              testing::IsEmpty());
}

class NodeCallerBlock : public NodeRun, public testing::WithParamInterface<e2e::CallerBlockCase> {};

TEST_P(NodeCallerBlock, GivesTheApplicationTheValuesADirectStartFinds) {
  EXPECT_THAT(direct_start::caller_block_problems(scratch(), {installation(L"environment")}, GetParam()),
              testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Table, NodeCallerBlock, testing::ValuesIn(e2e::kCallerBlockCases),
                         [](const testing::TestParamInfo<e2e::CallerBlockCase>& info) { return info.param.name; });

TEST_F(NodeRun, InstallationRootAndOpenSslVariablesReplaceInheritedOnes) {
  const ScopedVariable dist_dir(L"daxo_dist_dir", LR"(C:\elsewhere)");
  const ScopedVariable conf(L"OPENSSL_CONF", LR"(C:\elsewhere\openssl.cnf)");
  const std::wstring root = installation(L"app");
  const LauncherRun run = run_launcher(root, {});
  EXPECT_EQ(run.exit_code, 0U) << run.err;
  EXPECT_EQ(shown_value(run.out, "DAXO_DIST_DIR"), utf8(root)) << run.out;
  EXPECT_EQ(shown_value(run.out, "OPENSSL_CONF"), utf8(root + LR"(\openssl\openssl.cnf)"));
  EXPECT_EQ(shown_value(run.out, "OPENSSL_MODULES"), utf8(root + LR"(\openssl\lib\ossl-modules)"));
}

TEST_F(NodeRun, ExitCodePassesThroughAllThirtyTwoBits) {
  for (const std::uint32_t code : application::kExitCodes) {
    const std::wstring argument = application::exit_argument(code);
    const LauncherRun run = run_launcher(installation(L"app"), {argument});
    EXPECT_EQ(run.exit_code, code) << testing::PrintToString(argument) << "\n" << run.err;
  }
}

// Runs the windowless launcher of `root` as Explorer or a scheduler does: with no
// standard handles and no console (DETACHED_PROCESS: the test has a console state
// of Wine's own, which a GUI caller never has). The application writes its
// report to `report`. Returns the exit code.
std::uint32_t run_windowless(const std::wstring& root, const std::vector<std::wstring>& arguments,
                             const std::wstring& report) {
  const std::wstring launcher = root + L"\\launcherw.exe";
  std::wstring command_line = quote_argument(launcher);
  for (const std::wstring& argument : arguments) {
    command_line += L" " + quote_argument(argument);
  }
  const ScopedVariable report_variable(L"NODE_REPORT", report.c_str());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  PROCESS_INFORMATION child{};
  if (CreateProcessW(launcher.c_str(), command_line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr,
                     &startup, &child) == FALSE) {
    ADD_FAILURE() << "cannot start the windowless launcher: error " << GetLastError();
    return 0xDEADBEEF;
  }
  const UniqueHandle process(child.hProcess);
  CloseHandle(child.hThread);
  if (WaitForSingleObject(process.get(), 60000) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "the windowless launcher still runs after 60 s";
    TerminateProcess(process.get(), 0xDEAD);
    WaitForSingleObject(process.get(), INFINITE);
  }
  DWORD exit_code = 0xDEADBEEF;
  EXPECT_NE(GetExitCodeProcess(process.get(), &exit_code), FALSE);
  return exit_code;
}

std::optional<std::string> file_contents(const std::wstring& path) {
  const UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    return std::nullopt;
  }
  std::string text = read_to_end(file.get());
  return text;
}

// Started as from Explorer: no standard handles for the launcher or the
// application, whose writes to its standard output and error must not stop it.
TEST_F(NodeRun, WindowlessWithoutStandardHandlesRunsTheApplication) {
  const std::wstring root = installation(L"windowless");
  const std::wstring report = root + L"\\report.json";
  for (const std::uint32_t code : application::kExitCodes) {
    DeleteFileW(report.c_str());
    std::vector<std::wstring> arguments = application::kArguments;
    arguments.push_back(application::exit_argument(code));
    EXPECT_EQ(run_windowless(root, arguments, report), code) << std::hex << code;
    EXPECT_EQ(file_contents(report), application::windowless_report(arguments, root));
  }
}

TEST_F(NodeRun, MissingEntryScriptEndsWithTheRuntimesOwnFailure) {
  const std::wstring root = installation(L"no-entry");
  const LauncherRun run = run_launcher(root, {L"ignored"});
  EXPECT_EQ(run.exit_code, 1U);
  EXPECT_THAT(run.err, HasSubstr("Cannot find module"));
  EXPECT_THAT(run.err, HasSubstr(utf8(root + LR"(\dist\index.cjs)")));
  EXPECT_THAT(run.err, Not(HasSubstr("tavrin launcher:")));
  EXPECT_EQ(run.out, "");
}

}  // namespace
