#pragma once

// The harness of the end-to-end checks, the same for every architecture: an
// installation laid out in a temporary directory, the launcher copied in as
// tool.exe, a stand-in runtime that reports what it received, and a way to start
// a program there with a chosen command line, environment and standard handles.
// Exit codes are read with GetExitCodeProcess, all 32 bits of them.
//
// The ARM64 checks have no compiled C++ library, so this header uses only the
// Windows API, the C functions of msvcrt.dll and the header-only parts of the C++
// library, without exceptions: no std::filesystem, streams, std::to_wstring or
// printf family. The harness's own failures (a file it could not make, a start
// that failed, a malformed report) come back as text, for the caller to report
// in its own way.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utf8.h"

namespace e2e {

using ::utf8;

using Strings = std::vector<std::wstring>;

// --- Text ----------------------------------------------------------------------------

// Digits of a number, most significant first, upper-case letters beyond 9.
inline std::wstring digits(std::uint64_t value, unsigned base) {
  std::wstring text;
  do {
    text += L"0123456789ABCDEF"[value % base];
    value /= base;
  } while (value != 0);
  std::reverse(text.begin(), text.end());
  return text;
}

inline std::wstring decimal(std::uint64_t value) { return digits(value, 10); }

inline std::wstring hex(std::uint64_t value) { return L"0x" + digits(value, 16); }

// Readable in a failure message whatever the units are: C-style escapes for
// quotes, backslashes and controls, \uXXXX beyond ASCII (each surrogate alone).
inline std::string escaped(std::wstring_view text) {
  std::string out = "\"";
  for (const wchar_t c : text) {
    if (c == L'"' || c == L'\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == L'\t') {
      out += "\\t";
    } else if (c == L'\n') {
      out += "\\n";
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      const std::wstring unit = digits(static_cast<std::uint64_t>(c), 16);
      out += "\\u" + std::string(4 - std::min<std::size_t>(unit.size(), 4), '0') + utf8(unit);
    }
  }
  return out + "\"";
}

// Bytes as units, one each, so that escaped() shows any of them.
inline std::wstring widen_bytes(std::string_view bytes) {
  std::wstring wide;
  for (const char c : bytes) {
    wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
  }
  return wide;
}

inline std::string escaped(const Strings& list) {
  std::string out = "{";
  for (std::size_t i = 0; i < list.size(); ++i) {
    out += (i == 0 ? "" : ", ") + escaped(list[i]);
  }
  return out + "}";
}

// The system's text for a code, looked up the way the failure line is made:
// Wine's wording is not Windows', so it is never written out here. Without a
// text, words no failure line holds, so that a comparison with one fails and says why.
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
  return L"(the system has no text for error " + decimal(code) + L")";
}

// The test's own quoting: always enclosed, so it never relies on the rules the
// launcher has to get right.
inline std::wstring enclosed(std::wstring_view argument) {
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

// A command line of the program name and the arguments, each argument enclosed.
inline std::wstring enclosed_command_line(const Strings& arguments, std::wstring_view program = L"tool.exe") {
  std::wstring command_line(program);
  for (const std::wstring& argument : arguments) {
    command_line += L" " + enclosed(argument);
  }
  return command_line;
}

// --- Files -----------------------------------------------------------------------------

struct HandleCloser {
  using pointer = HANDLE;
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();  // a failure being reported keeps its code
      CloseHandle(handle);
      SetLastError(error);
    }
  }
};
using Handle = std::unique_ptr<HANDLE, HandleCloser>;

// The harness's own failures read "<what>: error <code>". Each function here that
// changes the disk answers with one, or with nothing when it went well.
inline std::string failure_text(std::string_view what, DWORD error) {
  return std::string(what) + ": error " + utf8(decimal(error));
}

// For the call on the path that just failed.
inline std::string failed(std::string_view call, std::wstring_view path) {
  const DWORD error = GetLastError();
  return failure_text(std::string(call) + " " + utf8(path), error);
}

inline bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A file's bytes; nothing when it cannot be opened or a read fails, so that an
// unreadable file never passes for an empty one.
inline std::optional<std::string> read_file(const std::wstring& path) {
  const Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    return std::nullopt;
  }
  std::string bytes;
  constexpr DWORD kChunk = 64 * 1024;
  DWORD read = 0;
  do {
    const std::size_t used = bytes.size();
    bytes.resize(used + kChunk);
    if (ReadFile(file.get(), bytes.data() + used, kChunk, &read, nullptr) == FALSE) {
      return std::nullopt;
    }
    bytes.resize(used + read);
  } while (read != 0);
  return bytes;
}

[[nodiscard]] inline std::string write_bytes(const std::wstring& path, std::string_view bytes) {
  const Handle file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    return failed("CreateFileW", path);
  }
  DWORD written = 0;
  if (WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) == FALSE ||
      written != bytes.size()) {
    return failed("WriteFile", path);
  }
  return {};
}

[[nodiscard]] inline std::string copy_file(const std::wstring& from, const std::wstring& to) {
  if (CopyFileW(from.c_str(), to.c_str(), TRUE) != FALSE) {
    return {};
  }
  const DWORD error = GetLastError();
  return failure_text("CopyFileW " + utf8(from) + " to " + utf8(to), error);
}

// The directory and any of its parents that are missing.
[[nodiscard]] inline std::string make_directories(const std::wstring& path) {
  if (CreateDirectoryW(path.c_str(), nullptr) != FALSE || GetLastError() == ERROR_ALREADY_EXISTS) {
    return {};
  }
  const std::size_t parent_end = path.find_last_of(L'\\');
  if (GetLastError() != ERROR_PATH_NOT_FOUND || parent_end == std::wstring::npos) {
    return failed("CreateDirectoryW", path);
  }
  std::string failure = make_directories(path.substr(0, parent_end));
  if (failure.empty() && CreateDirectoryW(path.c_str(), nullptr) == FALSE) {
    failure = failed("CreateDirectoryW", path);
  }
  return failure;
}

inline void remove_entry(const std::wstring& path, DWORD attributes);

inline void remove_directory_contents(const std::wstring& path) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    return;
  }
  do {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") {
      remove_entry(path + L"\\" + found.cFileName, found.dwFileAttributes);
    }
  } while (FindNextFileW(search, &found) != FALSE);
  FindClose(search);
}

inline void remove_entry(const std::wstring& path, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    RemoveDirectoryW(path.c_str());  // a link: never into its target
    DeleteFileW(path.c_str());
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    remove_directory_contents(path);
    RemoveDirectoryW(path.c_str());
  } else {
    DeleteFileW(path.c_str());
  }
}

// Deletes a file or a directory tree of any depth: std::filesystem's removal
// stops at 260 units under Wine and leaves deep installations behind. Silent,
// like a cleanup.
inline void remove_tree(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    remove_entry(path, attributes);
  }
}

// --- What the stand-in runtime received ---------------------------------------------------

// See runtime_stand_in.cpp.
struct Report {
  std::wstring command_line;
  Strings argv;
  Strings environment;  // without what Wine adds to every process, see below
  std::wstring stdin_kind;
  std::wstring stdout_kind;
  std::wstring stderr_kind;
  std::wstring probe;
  std::wstring module_path;
  std::wstring console;         // "yes" when the child is attached to a console
  std::wstring console_window;  // "yes" when that console has a window
  std::wstring stdout_on_console;
  std::wstring stdin_bytes;             // one unit per byte read, "none" unless asked for, or "error N"
  std::wstring stdout_write;            // "none", "ok" or "error N"
  std::size_t system_root_entries = 0;  // taken out of `environment`, see is_system_root
};

// Wine's loader sets these in every new process, after the environment it was
// given: an entry of the same name, in any letter case, moves to the end.
inline bool set_by_wine(std::wstring_view entry) {
  const std::wstring_view name = entry.substr(0, entry.find(L'='));
  return name.starts_with(L"WINE") || name == L"SystemDrive";
}

// Every caller's environment has SystemRoot; the harness passes its own on (see
// TemporaryInstallation::start). Where it ends up is the system's doing (Wine
// moves it to the end, Windows leaves it where it was given), so it is taken out
// of the list that the tests compare and counted instead: the child must have
// exactly one. That a launcher without one adds its own is left to the unit tests.
inline bool is_system_root(std::wstring_view entry) { return entry.starts_with(L"SystemRoot="); }

inline Strings without_wines_additions(Strings environment) {
  while (!environment.empty() && set_by_wine(environment.back())) {
    environment.pop_back();
  }
  return environment;
}

// The report's UTF-16LE fields, each ended by a null unit.
inline Strings report_fields(std::string_view bytes) {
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
  return fields;
}

// Nothing when the report is malformed: a field too many or too few.
inline std::optional<Report> parse_report(std::string_view bytes) {
  const Strings fields = report_fields(bytes);
  std::size_t next = 0;
  bool short_of_fields = false;
  const auto take = [&fields, &next, &short_of_fields]() {
    short_of_fields = short_of_fields || next == fields.size();
    return next < fields.size() ? fields[next++] : std::wstring();
  };
  const auto take_list = [&](Strings& list) {
    const std::size_t count = std::wcstoul(take().c_str(), nullptr, 10);
    for (std::size_t i = 0; i < count; ++i) {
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
  report.console = take();
  report.console_window = take();
  report.stdout_on_console = take();
  report.stdin_bytes = take();
  report.stdout_write = take();
  report.system_root_entries =
      static_cast<std::size_t>(std::count_if(report.environment.begin(), report.environment.end(), is_system_root));
  std::erase_if(report.environment, is_system_root);
  report.environment = without_wines_additions(std::move(report.environment));
  if (short_of_fields || next != fields.size() || report.probe.empty()) {
    return std::nullopt;
  }
  return report;
}

inline std::optional<Report> read_report(const std::wstring& path) {
  const std::optional<std::string> bytes = read_file(path);
  return bytes ? parse_report(*bytes) : std::nullopt;
}

// --- Starting a program -----------------------------------------------------------------

// Now and then (about one start in a thousand or two, here) Wine fails a process
// start with ERROR_INTERNAL_ERROR: the new process died while starting, before any
// of its code ran. Such a start is tried again; every retry of a test program is
// counted here and written to its standard error, and past kStartRetryLimit none
// is tried again, so that a fault of the launcher's cannot hide behind retries.
inline constexpr unsigned kStartRetryLimit = 3;

// Counted across threads: some checks start two programs at once.
inline std::atomic<unsigned>& start_retry_count() {
  static std::atomic<unsigned> retries{0};
  return retries;
}

inline unsigned start_retries() { return start_retry_count().load(); }

// Whether one more start may be tried after Wine refused one (`what` says which).
inline bool may_retry_start(std::string_view what) {
  unsigned retry = start_retry_count().load();
  do {
    if (retry >= kStartRetryLimit) {
      return false;
    }
  } while (!start_retry_count().compare_exchange_weak(retry, retry + 1));
  const std::string line = "harness: Wine refused to start " + std::string(what) +
                           " (ERROR_INTERNAL_ERROR); trying again, retry " + utf8(decimal(retry + 1)) + " of at most " +
                           utf8(decimal(kStartRetryLimit)) + " in this program\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  return true;
}

// Whether the tests run under Wine, whose ntdll has an export of its own: only to
// word the reason for a case that Wine cannot show.
inline bool under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Whether a launcher file is built for the GUI subsystem (launcherw.exe), read
// from its PE header.
inline bool is_windowless(const std::wstring& executable) {
  const std::optional<std::string> bytes = read_file(executable);
  constexpr std::size_t kPeOffsetAt = 0x3C;
  constexpr std::size_t kSubsystemInPe = 4 + 20 + 68;  // signature, file header, optional header's field
  constexpr unsigned kWindowsGui = 2;
  if (!bytes || bytes->size() < kPeOffsetAt + 4) {
    return false;
  }
  const auto byte = [&bytes](std::size_t at) { return std::size_t{static_cast<unsigned char>((*bytes)[at])}; };
  const std::size_t pe = byte(kPeOffsetAt) | byte(kPeOffsetAt + 1) << 8U | byte(kPeOffsetAt + 2) << 16U;
  return pe + kSubsystemInPe + 2 <= bytes->size() && byte(pe + kSubsystemInPe) == kWindowsGui;
}

// The folder that holds this test program: the launchers, the stand-ins and the
// other programs of the tests lie beside it, in the build tree as in the bundle
// that runs on Windows, so nothing here depends on where either was unpacked.
inline std::wstring own_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.find_last_of(L'\\'));
}

// A file that lies beside this test program.
inline std::wstring test_program(std::wstring_view file_name) { return own_folder() + L"\\" + std::wstring(file_name); }

// A Windows path from the environment, or nothing when the variable is unset or empty.
inline std::optional<std::wstring> path_setting(const wchar_t* name) {
  const wchar_t* const value = _wgetenv(name);
  if (value == nullptr || *value == L'\0') {
    return std::nullopt;
  }
  return std::wstring(value);
}

// The launcher under test: launcher.exe beside this program, or the file that
// E2E_LAUNCHER names, so that the same tests can run against a copy a packager
// would ship, such as a signed one, or against launcherw.exe.
inline std::wstring launcher_under_test() {
  return path_setting(L"E2E_LAUNCHER").value_or(test_program(L"launcher.exe"));
}

// Whether the tests expect the windowless launcher: E2E_WINDOWLESS=1, which the
// build sets for the runs against launcherw.exe. The windowless launcher's child
// gets a console of its own where launcher.exe's gets none; the installation
// checks the file under test against this, so that a wrong file fails rather
// than switching the expectations.
inline bool windowless_expected() {
  const wchar_t* const value = _wgetenv(L"E2E_WINDOWLESS");
  return value != nullptr && std::wstring_view(value) == L"1";
}

// The program that forces the C++ runtime's failures, linked like the launcher
// the tests expect.
inline std::wstring failure_probe() {
  return test_program(windowless_expected() ? L"e2e_runtime_failure_probe_windowless.exe"
                                            : L"e2e_runtime_failure_probe.exe");
}

// The tests' own helper for what needs a process of its own (see e2e_driver.cpp).
inline std::wstring built_driver() { return test_program(L"e2e_driver.exe"); }

// How a program is started: command line, whole environment, standard handles.
// Every member has an initializer, so that GCC's -Wextra lets a designated
// initializer leave any of them out.
struct Launch {
  std::wstring command_line = L"tool.exe";
  Strings environment = {};  // after the control entries; "{root}" stands for the installation root
  bool with_stdin = true;
  bool with_stdout_and_stderr = true;
  std::wstring application = {};  // empty: the installation's launcher
  bool may_be_refused = false;    // a failed start is left to the caller, in Outcome::start_error
  DWORD creation_flags = 0;       // beyond CREATE_UNICODE_ENVIRONMENT
  bool with_system_root = true;   // the harness's SystemRoot last, as every caller's environment has one
};

struct Outcome {
  DWORD start_error = 0;  // of the harness's own CreateProcessW; 0 when it started
  DWORD exit_code = 0xDEADBEEF;
  std::string stdout_bytes;
  std::string stderr_bytes;
  std::optional<Report> report;
  // What went wrong in the harness itself; the caller fails the check with each.
  std::vector<std::string> harness_failures;
};

// A run of e2e_driver that sends Ctrl+C (see TemporaryInstallation::ctrl_c_run).
// The named events through which the driver and the stand-in take turns exist
// only while open, so they are held here for as long as the run takes.
struct CtrlCRun {
  std::vector<Handle> events = {};
  Launch launch = {};
  std::string failure = {};  // the harness's own; the run is not to be started then
};

// What the child must have received: its whole command line and its argv.
struct ExpectedChild {
  std::wstring command_line;
  Strings argv;
};

// Whether the installation has OpenSSL's module directory, and in what form.
enum class ModuleDirectory { absent, directory, file };

// What the caller's standard input holds, when it gives one: bytes of every kind
// a stream carries (UTF-8, a carriage return, a byte that is no UTF-8 at all).
inline constexpr std::string_view kStdinBytes = "input \xC3\x9C\r\nline 2 \xFF\n";

// The installation directory's names in the checks.
inline constexpr std::wstring_view kPlainDirectoryName = L"install";
inline constexpr std::wstring_view kSpacedDirectoryName = L"Mixed Case \u00DCn\u00EFc\u00F8d\u00E9";

// One installation under the temporary directory, removed with the object:
//   <root>\tool.exe, <root>\node-runtime\node.exe (the stand-in), <root>\dist\index.cjs
// with stdin.txt, the report and the standard streams in the base directory around <root>.
class TemporaryInstallation {
public:
  TemporaryInstallation() { take_next_name(); }
  ~TemporaryInstallation() {
    if (!base_.empty()) {
      remove_tree(base_);
    }
  }
  TemporaryInstallation(const TemporaryInstallation&) = delete;
  TemporaryInstallation& operator=(const TemporaryInstallation&) = delete;

  // Makes <base>\<directory_name> the root, which may hold backslashes for nested directories.
  [[nodiscard]] std::string lay_out(std::wstring_view directory_name) {
    if (base_.empty()) {
      return "no temporary directory: GetTempPathW failed";
    }
    // A tree of an earlier process that had the same id may be left: one whose
    // runtime was a hard link of a file that other tests were running could not
    // be removed. It is removed now where it can be, and passed by where not.
    remove_tree(base_);
    for (int tries = 0; exists(base_) && tries < 100; ++tries) {
      take_next_name();
      remove_tree(base_);
    }
    root_ = base_ + L"\\" + std::wstring(directory_name);
    tool_ = root_ + L"\\tool.exe";
    runtime_ = root_ + L"\\node-runtime\\node.exe";
    entry_ = root_ + L"\\dist\\index.cjs";
    std::string failure = make_directories(root_ + L"\\node-runtime");
    if (failure.empty()) {
      failure = make_directories(root_ + L"\\dist");
    }
    if (failure.empty() && is_windowless(launcher_under_test()) != windowless_expected()) {
      failure = utf8(launcher_under_test()) + (windowless_expected() ? " is not" : " is") +
                " a program of the GUI subsystem, and E2E_WINDOWLESS says otherwise";
    }
    if (failure.empty()) {
      failure = copy_file(launcher_under_test(), tool_);
    }
    if (failure.empty()) {
      failure = copy_file(test_program(L"e2e_runtime_stand_in.exe"), runtime_);
    }
    if (failure.empty()) {
      failure = write_bytes(entry_, "\n");
    }
    if (failure.empty()) {
      failure = write_bytes(in_base(L"stdin.txt"), kStdinBytes);
    }
    return failure;
  }

  [[nodiscard]] std::string add_module_directory(ModuleDirectory form) const {
    const std::wstring modules = root_ + L"\\openssl\\lib\\ossl-modules";
    if (form == ModuleDirectory::directory) {
      return make_directories(modules);
    }
    if (form == ModuleDirectory::file) {
      const std::string failure = make_directories(root_ + L"\\openssl\\lib");
      return failure.empty() ? write_bytes(modules, "\n") : failure;
    }
    return {};
  }

  // Removes a file or directory of the installation, given relative to the root.
  [[nodiscard]] std::string remove_from_root(std::wstring_view relative) const {
    const std::wstring path = root_ + L"\\" + std::wstring(relative);
    remove_tree(path);
    return exists(path) ? "could not remove " + utf8(path) : std::string();
  }

  // The built windowless launcher beside tool.exe, as toolw.exe.
  [[nodiscard]] std::string add_windowless_launcher() const {
    return copy_file(test_program(L"launcherw.exe"), toolw());
  }
  [[nodiscard]] std::wstring toolw() const { return root_ + L"\\toolw.exe"; }

  [[nodiscard]] const std::wstring& base() const { return base_; }
  [[nodiscard]] const std::wstring& root() const { return root_; }
  [[nodiscard]] const std::wstring& tool() const { return tool_; }
  [[nodiscard]] const std::wstring& runtime() const { return runtime_; }
  [[nodiscard]] const std::wstring& entry() const { return entry_; }

  [[nodiscard]] std::wstring with_root(std::wstring_view text) const {
    std::wstring result(text);
    for (std::size_t at = result.find(L"{root}"); at != std::wstring::npos; at = result.find(L"{root}", at)) {
      result.replace(at, 6, root_);
      at += root_.size();
    }
    return result;
  }

  // The control entries put first in every environment given. Wine 10 adds
  // PROCESSOR_ARCHITECTURE to the environment of a process that lacks it, and the
  // launcher passes its own on, in the middle of the child's list; given, it stays
  // where it was.
  [[nodiscard]] Strings controls() const {
    Strings entries = {L"E2E_REPORT=" + in_base(L"report.bin")};
    wchar_t architecture[32];
    const DWORD length = GetEnvironmentVariableW(L"PROCESSOR_ARCHITECTURE", architecture, 32);
    if (length > 0 && length < 32) {
      entries.push_back(L"PROCESSOR_ARCHITECTURE=" + std::wstring(architecture, length));
    }
    return entries;
  }

  [[nodiscard]] Strings environment_with_controls(const Strings& entries) const {
    Strings all = controls();
    for (const std::wstring& entry : entries) {
      all.push_back(with_root(entry));
    }
    return all;
  }

  // The child's command line: the runtime and entry script paths, then the tail.
  // A path is enclosed in quotes only where it holds a blank; it has no quote or
  // trailing backslash, so that is its one spelling.
  [[nodiscard]] std::wstring child_command_line(std::wstring_view tail) const {
    const auto spelled = [](const std::wstring& path) {
      return path.find_first_of(L" \t") == std::wstring::npos ? path : L"\"" + path + L"\"";
    };
    std::wstring line = spelled(runtime_) + L" " + spelled(entry_);
    return tail.empty() ? line : line + L" " + std::wstring(tail);
  }

  // The child's argv: the runtime and entry script paths, then the arguments.
  [[nodiscard]] Strings child_argv(const Strings& arguments) const {
    Strings argv = {runtime_, entry_};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
  }

  [[nodiscard]] ExpectedChild expected_child(std::wstring_view tail, const Strings& arguments) const {
    return {child_command_line(tail), child_argv(arguments)};
  }

  // The launcher's standard error when it cannot start the runtime, in UTF-8.
  [[nodiscard]] std::string failure_line(DWORD error) const {
    return utf8(L"tavrin launcher: fork/exec " + runtime_ + L": " + message_text(error) + L"\n");
  }

  // A unique name: ctest runs several test processes in one Wine prefix at once.
  [[nodiscard]] std::wstring event_name(std::wstring_view purpose) const {
    return L"launcher-e2e-" + base_name_ + L"-" + std::wstring(purpose);
  }

  // The launcher started by e2e_driver on a console of its own, which then sends
  // it Ctrl+C; the stand-in does `on_ctrl_c` (see runtime_stand_in.cpp) and exits
  // with `exit_code` where it outlives the event.
  [[nodiscard]] CtrlCRun ctrl_c_run(std::wstring_view on_ctrl_c, DWORD exit_code) const {
    CtrlCRun run{
        .launch = {.command_line = L"e2e_driver.exe ctrl-c " + enclosed(tool_),
                   .environment = {L"E2E_ON_CTRL_C=" + std::wstring(on_ctrl_c), L"E2E_EXIT_CODE=" + hex(exit_code)},
                   .application = built_driver()}};
    for (const wchar_t* purpose : {L"READY", L"HANDLED", L"FINISH"}) {
      const std::wstring name = event_name(purpose);
      run.events.emplace_back(CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
      if (!run.events.back() && run.failure.empty()) {
        run.failure = failed("CreateEventW", name);
      }
      run.launch.environment.push_back(L"E2E_" + std::wstring(purpose) + L"_EVENT=" + name);
    }
    return run;
  }

  [[nodiscard]] Outcome launch(const Launch& how) const {
    for (const wchar_t* left_over : {L"report.bin", L"stdout.txt", L"stderr.txt"}) {
      DeleteFileW(in_base(left_over).c_str());
    }
    Outcome outcome;
    const Handle in = how.with_stdin ? open_file(L"stdin.txt", GENERIC_READ, OPEN_EXISTING, true, outcome) : nullptr;
    // Made either way, so that what lands in them is read and checked either way;
    // passed on only when asked for.
    Handle out = open_file(L"stdout.txt", GENERIC_WRITE, CREATE_ALWAYS, how.with_stdout_and_stderr, outcome);
    Handle err = open_file(L"stderr.txt", GENERIC_WRITE, CREATE_ALWAYS, how.with_stdout_and_stderr, outcome);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.get();
    startup.hStdOutput = how.with_stdout_and_stderr ? out.get() : nullptr;
    startup.hStdError = how.with_stdout_and_stderr ? err.get() : nullptr;
    const Handle process = start(how, startup, outcome);
    if (process) {
      outcome.exit_code = wait_for(process, outcome);
      out.reset();  // the streams are read whole only once closed
      err.reset();
      read_results(outcome);
    }
    return outcome;
  }

  // The same start on a console of its own (e2e_console), in place of the standard
  // handles: standard output then holds "exit: 0x%08X", and "console: " with what
  // the console shows.
  [[nodiscard]] Outcome launch_on_console(const Launch& how) const {
    const std::wstring program = how.application.empty() ? tool_ : how.application;
    return launch({.command_line = L"e2e_console.exe " + enclosed(program) + L" " + enclosed(how.command_line),
                   .environment = how.environment,
                   .application = test_program(L"e2e_console.exe")});
  }

  // Starts `program` from a caller of the GUI subsystem (e2e_gui_parent) with the
  // creation flags, and no standard handles; standard output then holds
  // "exit: 0x%08X" with the program's exit code. The caller is started detached:
  // like Explorer, it has no console of any kind to hand on (Wine marks the
  // processes it starts from Linux with a console state of its own, which a child
  // started without DETACHED_PROCESS would inherit).
  [[nodiscard]] Outcome launch_from_gui_caller(DWORD flags, const std::wstring& program,
                                               const Strings& environment = {}) const {
    return launch({.command_line = L"e2e_gui_parent.exe " + digits(flags, 16) + L" " + enclosed(program),
                   .environment = environment,
                   .application = test_program(L"e2e_gui_parent.exe"),
                   .creation_flags = DETACHED_PROCESS});
  }

  // What launch_on_console shows for a failure of the launcher's own: its failure
  // line, as the console shows it (UTF-16, so any code page), and exit code 1.
  [[nodiscard]] static std::string console_failure(std::wstring_view text) {
    return "exit: 0x00000001\n" + utf8(L"console: tavrin launcher: " + std::wstring(text) + L"\n") + "\n";
  }

private:
  void take_next_name() {
    base_name_ = L"launcher-e2e-" + decimal(GetCurrentProcessId()) + L"-" + decimal(next_id());
    const std::wstring temp = temporary_directory();
    base_ = temp.empty() ? temp : temp + (temp.back() == L'\\' ? L"" : L"\\") + base_name_;
  }

  static unsigned next_id() {
    static std::atomic<unsigned> last{0};
    return ++last;
  }

  // Spelled long: the launcher spells the root as the disk stores it, and a
  // temporary folder may be given by its 8.3 names (as on hosted CI machines,
  // C:\Users\RUNNER~1\...), which would make every expected path differ.
  static std::wstring temporary_directory() {
    const DWORD size = GetTempPathW(0, nullptr);
    std::wstring path(size, L'\0');
    const DWORD length = GetTempPathW(size, path.data());
    path.resize(length < size ? length : 0);
    if (path.empty()) {
      return path;
    }
    const DWORD long_size = GetLongPathNameW(path.c_str(), nullptr, 0);
    std::wstring long_path(long_size, L'\0');
    const DWORD long_length = GetLongPathNameW(path.c_str(), long_path.data(), long_size);
    if (long_length == 0 || long_length >= long_size) {
      return {};  // a folder that cannot be found is no place for the tests
    }
    long_path.resize(long_length);
    return long_path;
  }

  static std::wstring own_system_root() {
    wchar_t value[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"SystemRoot", value, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(value, length) : L"C:\\Windows";
  }

  [[nodiscard]] std::wstring in_base(std::wstring_view name) const { return base_ + L"\\" + std::wstring(name); }

  Handle open_file(std::wstring_view name, DWORD access, DWORD disposition, bool inheritable, Outcome& outcome) const {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, inheritable ? TRUE : FALSE};
    const std::wstring path = in_base(name);
    Handle file(
        CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition, 0, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
      outcome.harness_failures.push_back(failed("CreateFileW", path));
    }
    return file;
  }

  // The process, or none when the system refused to start it.
  Handle start(const Launch& how, STARTUPINFOW& startup, Outcome& outcome) const {
    Strings entries = environment_with_controls(how.environment);
    if (how.with_system_root) {
      entries.push_back(L"SystemRoot=" + own_system_root());
    }
    std::wstring block = environment_block(entries, outcome);
    const std::wstring& application = how.application.empty() ? tool_ : how.application;
    PROCESS_INFORMATION started{};
    // A caller that may be refused retries such starts itself (see may_retry_start).
    BOOL created = FALSE;
    for (;;) {
      std::wstring command_line = how.command_line;
      created =
          CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                         CREATE_UNICODE_ENVIRONMENT | how.creation_flags, block.data(), nullptr, &startup, &started);
      outcome.start_error = created == FALSE ? GetLastError() : 0;
      if (outcome.start_error != ERROR_INTERNAL_ERROR || how.may_be_refused || !may_retry_start(utf8(application))) {
        break;
      }
    }
    if (created == FALSE) {
      if (!how.may_be_refused) {
        outcome.harness_failures.push_back(failure_text("CreateProcessW", outcome.start_error));
      }
      return nullptr;
    }
    CloseHandle(started.hThread);
    return Handle(started.hProcess);
  }

  static std::wstring environment_block(const Strings& entries, Outcome& outcome) {
    std::wstring block;
    for (const std::wstring& entry : entries) {
      if (entry.empty()) {
        outcome.harness_failures.emplace_back("an empty environment entry would end the block there");
      }
      block += entry;
      block += L'\0';
    }
    block += L'\0';
    return block;
  }

  // Only a guard against a hang; nothing here is timed.
  static DWORD wait_for(const Handle& process, Outcome& outcome) {
    if (WaitForSingleObject(process.get(), 60000) != WAIT_OBJECT_0) {
      outcome.harness_failures.emplace_back("still running after 60 s");
      TerminateProcess(process.get(), 0xDEAD);
      WaitForSingleObject(process.get(), INFINITE);
    }
    DWORD exit_code = 0xDEADBEEF;
    GetExitCodeProcess(process.get(), &exit_code);
    return exit_code;
  }

  void read_results(Outcome& outcome) const {
    for (auto [name, bytes] :
         {std::pair{L"stdout.txt", &outcome.stdout_bytes}, {L"stderr.txt", &outcome.stderr_bytes}}) {
      const std::optional<std::string> read = read_file(in_base(name));
      if (read) {
        *bytes = *read;
      } else {
        outcome.harness_failures.push_back(failed("reading", in_base(name)));
      }
    }
    const std::wstring report = in_base(L"report.bin");
    if (exists(report)) {
      outcome.report = read_report(report);
      if (!outcome.report) {
        outcome.harness_failures.emplace_back("malformed or unreadable report");
      }
    }
  }

  std::wstring base_name_;
  std::wstring base_;
  std::wstring root_;
  std::wstring tool_;
  std::wstring runtime_;
  std::wstring entry_;
};

}  // namespace e2e
