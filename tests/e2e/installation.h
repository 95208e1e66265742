#pragma once

// The fixture shared by the end-to-end tests: an installation laid out in a
// temporary directory, the launcher copied in as tool.exe, a stand-in runtime
// that reports what it received, and a helper that starts a program with a
// chosen command line, environment and standard handles. Exit codes are read
// with GetExitCodeProcess, all 32 bits of them.

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wine_path.h"

namespace e2e {

namespace fs = std::filesystem;
using Strings = std::vector<std::wstring>;
using testing::ElementsAreArray;

// The launcher under test: the built one, or the file that E2E_LAUNCHER names (a
// Unix path), so that the same tests can run against a copy a packager would ship,
// such as a signed one. Read wide: Wine decodes the Unix environment as UTF-8.
inline std::wstring launcher_under_test() {
  const wchar_t* chosen = _wgetenv(L"E2E_LAUNCHER");
  if (chosen == nullptr || *chosen == L'\0') {
    return windows_path(LAUNCHER_EXE);
  }
  std::wstring path = chosen;
  std::replace(path.begin(), path.end(), L'/', L'\\');
  return L"Z:" + path;
}

inline const std::wstring kBuiltLauncher = launcher_under_test();
inline const std::wstring kBuiltStandIn = windows_path(STAND_IN_EXE);
inline const std::wstring kBuiltDriver = windows_path(DRIVER_EXE);

inline std::string utf8(std::wstring_view text) {
  const int units = static_cast<int>(text.size());
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), units, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), units, bytes.data(), size, nullptr, nullptr);
  return bytes;
}

inline std::wstring hex(std::uint64_t value) {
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
inline std::wstring message_text(DWORD code) {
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

inline std::string read_bytes(const fs::path& path) {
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
inline bool set_by_wine(std::wstring_view entry) {
  const std::wstring_view name = entry.substr(0, entry.find(L'='));
  return name.starts_with(L"WINE") || name == L"SystemDrive" || name == L"SystemRoot";
}

inline Strings without_wines_additions(Strings environment) {
  while (!environment.empty() && set_by_wine(environment.back())) {
    environment.pop_back();
  }
  return environment;
}

inline std::optional<Report> read_report(const fs::path& path) {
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
  std::wstring application;     // empty: the installation's launcher
  bool may_be_refused = false;  // a failed start is left to the caller, in Outcome::start_error
};

struct Outcome {
  DWORD start_error = 0;  // of the test's own CreateProcessW; 0 when it started
  DWORD exit_code = 0xDEADBEEF;
  std::string stdout_bytes;
  std::string stderr_bytes;
  std::optional<Report> report;
};

// Deletes a directory tree of any depth: std::filesystem's removal stops at 260
// units here and leaves deep installations behind. Silent, like a cleanup.
inline void remove_tree(const std::wstring& path) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") {
        continue;
      }
      const std::wstring child = path + L"\\" + name;
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        RemoveDirectoryW(child.c_str());  // a link: never into its target
        DeleteFileW(child.c_str());
      } else if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        remove_tree(child);
      } else {
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(search, &found) != FALSE);
    FindClose(search);
  }
  RemoveDirectoryW(path.c_str());
}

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
    remove_tree(base_.wstring());  // left by an earlier process that had the same id and did not finish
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

  void TearDown() override { remove_tree(base_.wstring()); }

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
      EXPECT_FALSE(entry.empty()) << "an empty entry would end the block here";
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
      outcome.start_error = GetLastError();
      if (!launch.may_be_refused) {
        ADD_FAILURE() << "CreateProcessW: " << outcome.start_error;
      }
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

}  // namespace e2e
