#pragma once

// The end-to-end cases that only Windows can show in full: the launcher reached
// through symbolic links and junctions, Ctrl+Break, the shell's odd values in a
// program's standard handles, a caller waiting for the windowless launcher to be
// idle, a terminal's pseudo console, and the console windows a child must not
// show. Each case runs on every system; where the system cannot do the thing
// (Wine, or a Windows without the privilege or an interactive desktop), it is
// skipped with the reason, never passed.
//
// Written once for every architecture's suite, in the words of launch.h and
// under its rules (no exceptions, no compiled C++ library): a case takes a laid
// out installation and answers with what it found wrong, or why it was skipped.

#include <windows.h>

#include <winioctl.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cases.h"
#include "launch.h"

namespace e2e {

// What a case found wrong, or, with no failures, why the system could not show it.
struct CaseResult {
  std::vector<std::string> failures;
  std::string skip_reason;
};

inline CaseResult skipped(std::string reason) { return {{}, std::move(reason)}; }

// Said after a skip's reason under Wine, so that the reader knows which system refused.
inline std::string under_which_system() { return under_wine() ? " (as Wine does)" : ""; }

class Findings {
public:
  void fail(std::string what) { result_.failures.push_back(std::move(what)); }

  void equal(std::string_view what, const std::wstring& actual, const std::wstring& expected) {
    if (actual != expected) {
      fail(std::string(what) + ": " + escaped(actual) + ", expected " + escaped(expected));
    }
  }

  void equal(std::string_view what, const std::string& actual, const std::string& expected) {
    equal(what, widen_bytes(actual), widen_bytes(expected));
  }

  void equal(std::string_view what, DWORD actual, DWORD expected) {
    if (actual != expected) {
      fail(std::string(what) + ": " + utf8(hex(actual)) + ", expected " + utf8(hex(expected)));
    }
  }

  // The harness's own failures; the report when the child ran.
  const Report* report_of(const Outcome& outcome, std::string_view who) {
    for (const std::string& failure : outcome.harness_failures) {
      fail(std::string(who) + ": " + failure);
    }
    if (!outcome.report) {
      fail(std::string(who) + ": the child did not run; standard error " + escaped(widen_bytes(outcome.stderr_bytes)));
      return nullptr;
    }
    return &*outcome.report;
  }

  [[nodiscard]] CaseResult result() const { return result_; }

private:
  CaseResult result_;
};

struct WindowsOnlyCase {
  std::string name;
  std::function<CaseResult(const TemporaryInstallation&)> run;
};

// --- Links in the launcher's own path --------------------------------------------------

// A path as the disk spells it, long names for 8.3 ones (a Windows runner's TEMP
// is often short), as the link walk respells what it resolves.
inline std::wstring long_path(const std::wstring& path) {
  wchar_t long_form[32768];
  const DWORD length = GetLongPathNameW(path.c_str(), long_form, 32768);
  return length > 0 && length < 32768 ? std::wstring(long_form, length) : path;
}

// The data of FSCTL_SET_REPARSE_POINT for a junction to `target` (a full path),
// laid out as the documented mount-point reparse buffer: tag, data length,
// reserved, then the offsets and lengths in bytes of the substitute name (the
// internal \??\ form) and the print name, then both names, each followed by a null.
inline std::string mount_point_reparse_data(std::wstring_view target) {
  constexpr std::uint32_t kMountPointTag = 0xA0000003;
  const std::wstring substitute = L"\\??\\" + std::wstring(target);
  const auto substitute_bytes = static_cast<std::uint32_t>(2 * substitute.size());
  const auto print_bytes = static_cast<std::uint32_t>(2 * target.size());
  std::string data;
  const auto put16 = [&data](std::uint32_t value) {
    data += static_cast<char>(value & 0xFF);
    data += static_cast<char>((value >> 8) & 0xFF);
  };
  put16(kMountPointTag & 0xFFFF);
  put16(kMountPointTag >> 16);
  put16(8 + substitute_bytes + 2 + print_bytes + 2);  // what follows the 8-byte header
  put16(0);
  put16(0);
  put16(substitute_bytes);
  put16(substitute_bytes + 2);
  put16(print_bytes);
  for (const wchar_t unit : substitute + L'\0' + std::wstring(target) + L'\0') {
    put16(static_cast<std::uint32_t>(unit));
  }
  return data;
}

// 0 when the link was made, or the system's error.
inline DWORD create_symbolic_link(const std::wstring& link, const std::wstring& target, bool directory) {
  const DWORD kind = directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
  if (CreateSymbolicLinkW(link.c_str(), target.c_str(), kind | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0) {
    return 0;
  }
  // Windows before 10 1703 refuses the unprivileged flag itself.
  if (GetLastError() == ERROR_INVALID_PARAMETER && CreateSymbolicLinkW(link.c_str(), target.c_str(), kind) != 0) {
    return 0;
  }
  return GetLastError();
}

inline DWORD create_junction(const std::wstring& junction, const std::wstring& target) {
  if (CreateDirectoryW(junction.c_str(), nullptr) == FALSE) {
    return GetLastError();
  }
  const Handle directory(CreateFileW(junction.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (directory.get() == INVALID_HANDLE_VALUE) {
    return GetLastError();
  }
  std::string data = mount_point_reparse_data(target);
  DWORD returned = 0;
  if (DeviceIoControl(directory.get(), FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()), nullptr,
                      0, &returned, nullptr) == FALSE) {
    return GetLastError();
  }
  return 0;
}

// The reparse tag of the entry itself (not of what it leads to); nothing when
// there is no entry or it is no reparse point.
inline std::optional<DWORD> reparse_tag(const std::wstring& path) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    return std::nullopt;
  }
  FindClose(search);
  if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return std::nullopt;
  }
  return found.dwReserved0;
}

enum class LinkPlacement { file_absolute, file_relative, chain_of_two, directory_in_path, junction_in_path };

struct LinkCase {
  const char* name;
  LinkPlacement placement;
};

const std::vector<LinkCase> kLinkCases = {
    {"FileLinkWithAnAbsoluteTarget", LinkPlacement::file_absolute},
    {"FileLinkWithARelativeTarget", LinkPlacement::file_relative},
    {"ChainOfTwoFileLinks", LinkPlacement::chain_of_two},
    {"DirectoryLinkInThePath", LinkPlacement::directory_in_path},
    {"JunctionInThePath", LinkPlacement::junction_in_path},
};

// One link as made and checked: where it is, where it leads, what it is.
struct LinkToMake {
  std::wstring path;
  std::wstring target;
  DWORD tag;  // IO_REPARSE_TAG_SYMLINK or IO_REPARSE_TAG_MOUNT_POINT
  bool directory;
};

// The links a case makes, in order, and the path the launcher is started by.
struct LinkPlan {
  std::vector<LinkToMake> links;
  std::wstring start_path;
  std::wstring expected_root;  // what the link walk's rules give
};

// File links sit in a folder of their own, with no runtime beside them: only a
// launcher that followed them finds one. A directory link leads to the root,
// where a launcher that did not follow it would find the runtime too, so there
// only DAXO_DIST_DIR tells; a junction before the end is not followed, and the
// root is the path as started.
//
// Every path is in its long form, so that where the walk respells nothing (the
// junction) the path as started is the one expected.
inline LinkPlan link_plan(const TemporaryInstallation& installation, LinkPlacement placement) {
  const std::wstring base = long_path(installation.base());
  const std::wstring real_root = base + L"\\" + std::wstring(kPlainDirectoryName);
  const std::wstring real_tool = real_root + L"\\tool.exe";
  const std::wstring links = base + L"\\links";
  const std::wstring relative_tool = L"..\\" + std::wstring(kPlainDirectoryName) + L"\\tool.exe";
  switch (placement) {
    case LinkPlacement::file_absolute:
      return {{{links + L"\\tool.exe", real_tool, IO_REPARSE_TAG_SYMLINK, false}}, links + L"\\tool.exe", real_root};
    case LinkPlacement::file_relative:
      return {
          {{links + L"\\tool.exe", relative_tool, IO_REPARSE_TAG_SYMLINK, false}}, links + L"\\tool.exe", real_root};
    case LinkPlacement::chain_of_two:
      return {{{links + L"\\second.exe", real_tool, IO_REPARSE_TAG_SYMLINK, false},
               {links + L"\\first.exe", L"second.exe", IO_REPARSE_TAG_SYMLINK, false}},
              links + L"\\first.exe",
              real_root};
    case LinkPlacement::directory_in_path:
      return {{{base + L"\\linked", real_root, IO_REPARSE_TAG_SYMLINK, true}}, base + L"\\linked\\tool.exe", real_root};
    case LinkPlacement::junction_in_path:
      break;
  }
  return {{{base + L"\\joined", real_root, IO_REPARSE_TAG_MOUNT_POINT, true}},
          base + L"\\joined\\tool.exe",
          base + L"\\joined"};
}

// Empty when every link was made and is on the disk as what it should be; else
// the skip's reason or a failure, as `skip` says.
inline std::string make_links(const std::vector<LinkToMake>& links, bool& skip) {
  skip = true;
  for (const LinkToMake& link : links) {
    const bool junction = link.tag == IO_REPARSE_TAG_MOUNT_POINT;
    const DWORD error = junction ? create_junction(link.path, link.target)
                                 : create_symbolic_link(link.path, link.target, link.directory);
    if (error == ERROR_PRIVILEGE_NOT_HELD) {
      return "symbolic links need Developer Mode or the privilege to create them (SeCreateSymbolicLinkPrivilege), "
             "which this account does not hold";
    }
    if (junction && (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED)) {
      return "the file system of the temporary directory makes no junctions: FSCTL_SET_REPARSE_POINT failed with "
             "error " +
             utf8(decimal(error)) + under_which_system();
    }
    if (error != 0) {
      skip = false;
      return failure_text(std::string(junction ? "making the junction " : "CreateSymbolicLinkW ") + utf8(link.path),
                          error);
    }
    const std::optional<DWORD> tag = reparse_tag(link.path);
    if (!tag) {
      return std::string(junction ? "making a junction" : "CreateSymbolicLinkW") +
             " reported success and made no reparse point at " + utf8(link.path) + under_which_system();
    }
    if (*tag != link.tag) {
      skip = false;
      return utf8(link.path) + " is a reparse point with tag " + utf8(hex(*tag)) + ", expected " + utf8(hex(link.tag));
    }
  }
  return {};
}

// The child's command line for a root, spelled as the launcher spells paths.
inline std::wstring command_line_under(const std::wstring& root) {
  const auto spelled = [](const std::wstring& path) {
    return path.find_first_of(L" \t") == std::wstring::npos ? path : L"\"" + path + L"\"";
  };
  return spelled(root + L"\\node-runtime\\node.exe") + L" " + spelled(root + L"\\dist\\index.cjs");
}

inline CaseResult link_case(const TemporaryInstallation& installation, LinkPlacement placement) {
  const LinkPlan plan = link_plan(installation, placement);
  const std::string made = make_directories(installation.base() + L"\\links");
  if (!made.empty()) {
    return {{made}, {}};
  }
  bool skip = false;
  const std::string problem = make_links(plan.links, skip);
  if (!problem.empty()) {
    return skip ? skipped(problem) : CaseResult{{problem}, {}};
  }
  Findings findings;
  const Outcome outcome = installation.launch({.application = plan.start_path});
  findings.equal("exit code", outcome.exit_code, 0);
  if (const Report* report = findings.report_of(outcome, "started by " + utf8(plan.start_path))) {
    findings.equal("the child's command line", report->command_line, command_line_under(plan.expected_root));
    findings.equal("the child's last environment entry",
                   report->environment.empty() ? std::wstring() : report->environment.back(),
                   L"DAXO_DIST_DIR=" + plan.expected_root);
  }
  return findings.result();
}

// --- Ctrl+Break ----------------------------------------------------------------------------

// As for Ctrl+C (kCtrlCCases): the launcher stays, and the child decides. Ctrl+C
// through the same launcher is the control: where it reaches the child, the child
// shares the console, and a Ctrl+Break that does not arrive, or that ends the
// driver whose handler keeps it, is the system's doing (Wine 8 refuses to send it;
// the ARM64 Wine ends the driver).
inline std::optional<std::string> ctrl_break_undeliverable(const Outcome& outcome) {
  constexpr std::string_view kUnsent = "unsent: ";
  if (!outcome.harness_failures.empty()) {
    return std::nullopt;
  }
  if (outcome.stdout_bytes.starts_with(kUnsent)) {
    const std::string line =
        outcome.stdout_bytes.substr(kUnsent.size(), outcome.stdout_bytes.find('\n') - kUnsent.size());
    return "the system does not send Ctrl+Break: GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT) failed with " + line +
           under_which_system();
  }
  if (outcome.stdout_bytes == "sent\nundelivered\n") {
    return "the system reports Ctrl+Break sent, and the child that Ctrl+C reaches never gets it" + under_which_system();
  }
  // Nothing said, not even "sent": the driver, whose handler keeps it for every
  // event, was ended while it sent the event.
  if (outcome.stdout_bytes.empty() && outcome.exit_code != 0) {
    return "the system ends the program that sends Ctrl+Break, whose handler keeps it for every event (exit code " +
           utf8(hex(outcome.exit_code)) + ")" + under_which_system();
  }
  return std::nullopt;
}

inline CaseResult ctrl_break_case(const TemporaryInstallation& installation, const CtrlCCase& c) {
  CtrlCRun run = installation.ctrl_c_run(c.on_ctrl_c, kCtrlCExitCode);
  if (!run.failure.empty()) {
    return {{run.failure}, {}};
  }
  Findings findings;
  const Outcome control = installation.launch(run.launch);  // Ctrl+C
  for (const std::string& failure : control.harness_failures) {
    findings.fail("control: " + failure);
  }
  findings.equal("the control's report (Ctrl+C)", control.stdout_bytes, c.driver_report);
  if (!findings.result().failures.empty()) {
    return findings.result();
  }
  for (const Handle& event : run.events) {
    ResetEvent(event.get());  // the same named events serve the run with Ctrl+Break
  }
  run.launch.command_line = L"e2e_driver.exe ctrl-break " + enclosed(installation.tool());
  const Outcome outcome = installation.launch(run.launch);
  if (const std::optional<std::string> reason = ctrl_break_undeliverable(outcome)) {
    return skipped(*reason);
  }
  for (const std::string& failure : outcome.harness_failures) {
    findings.fail(failure);
  }
  findings.equal("the driver's exit code", outcome.exit_code, 0);
  findings.equal("the driver's report", outcome.stdout_bytes, "sent\n" + std::string(c.driver_report));
  return findings.result();
}

// --- Started by the shell ----------------------------------------------------------------

// Under Wine even the value that is no handle arrives as null: its case passed
// there with the windowless rule undone.
inline CaseResult shell_start_case(const TemporaryInstallation& installation, const ShellStartCase& c) {
  if (under_wine()) {
    return skipped(
        "Wine hands a GUI program null standard handles where its caller put a hotkey, a monitor or a value that "
        "is no handle, so only Windows shows this start");
  }
  const std::string added = installation.add_windowless_launcher();
  if (!added.empty()) {
    return {{added}, {}};
  }
  Findings findings;
  const Outcome outcome =
      installation.launch_from_gui_caller(0, installation.toolw(), {L"E2E_SHELL_START=" + std::wstring(c.shell_start)});
  findings.equal("the caller's report", outcome.stdout_bytes, "exit: 0x00000000\n");
  if (const Report* report = findings.report_of(outcome, "the application")) {
    findings.equal("the child's command line", report->command_line, installation.child_command_line(L""));
  }
  return findings.result();
}

// --- A caller waiting for input idle -------------------------------------------------------

// e2e_gui_parent --input-idle starts `program` with `arguments` and tells
// whether WaitForInputIdle returned while it still ran, the stand-in held meanwhile.
struct InputIdleCase {
  const char* name;
  bool windowless;      // the program is the windowless launcher; else e2e_gui_parent --wait, a control
  const wchar_t* wait;  // for the control: how it waits, "message-loop" or "plain"
  bool feedback_off;
  const char* expected;  // e2e_gui_parent's report
};

const std::vector<InputIdleCase> kInputIdleCases = {
    // The controls: a GUI program that waits reading its messages is idle while its
    // child runs; one that waits in WaitForSingleObject never is, so a caller that
    // cannot tell would fail here.
    {"InputIdleControlMessageLoop", false, L"message-loop", false, "idle: while running\nexit: 0x00000000\n"},
    {"InputIdleControlPlainWait", false, L"plain", false, "idle: timed out\nexit: 0x00000000\n"},
    {"InputIdleWindowlessLauncher", true, L"", false, "idle: while running\nexit: 0x00000000\n"},
    // A caller that asked for no busy pointer waits for idle all the same.
    {"InputIdleWindowlessLauncherFeedbackOff", true, L"", true, "idle: while running\nexit: 0x00000000\n"},
};

inline CaseResult input_idle_case(const TemporaryInstallation& installation, const InputIdleCase& c) {
  const std::wstring gui_parent = test_program(L"e2e_gui_parent.exe");
  std::wstring command_line = L"e2e_gui_parent.exe --input-idle ";
  if (c.windowless) {
    const std::string added = installation.add_windowless_launcher();
    if (!added.empty()) {
      return {{added}, {}};
    }
    command_line += enclosed(installation.toolw());
  } else {
    command_line += enclosed(gui_parent) + L" --wait " + c.wait + L" " + enclosed(installation.runtime());
  }
  Strings environment;
  if (c.feedback_off) {
    environment.emplace_back(L"E2E_FEEDBACK_OFF=1");
  }
  Findings findings;
  const Outcome outcome = installation.launch({.command_line = command_line,
                                               .environment = environment,
                                               .application = gui_parent,
                                               .creation_flags = DETACHED_PROCESS});
  for (const std::string& failure : outcome.harness_failures) {
    findings.fail(failure);
  }
  findings.equal("the caller's report", outcome.stdout_bytes, c.expected);
  findings.equal("the caller's exit code", outcome.exit_code, 0);
  return findings.result();
}

// --- Console windows --------------------------------------------------------------------

// Visible top-level windows, as EnumWindows gives them.
inline BOOL CALLBACK collect_visible_window(HWND window, LPARAM windows) {
  if (IsWindowVisible(window) != FALSE) {
    reinterpret_cast<std::vector<HWND>*>(windows)->push_back(window);
  }
  return TRUE;
}

inline std::vector<HWND> visible_windows() {
  std::vector<HWND> windows;
  EnumWindows(collect_visible_window, reinterpret_cast<LPARAM>(&windows));
  return windows;
}

inline std::wstring folded(std::wstring text) {
  CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

inline std::wstring window_title(HWND window) {
  wchar_t title[1024];
  const int length = GetWindowTextW(window, title, 1024);
  return std::wstring(title, length > 0 ? static_cast<std::size_t>(length) : 0);
}

// The image path of the process that owns a window; empty when it cannot be asked.
inline std::wstring window_owner_image(HWND window) {
  DWORD process_id = 0;
  GetWindowThreadProcessId(window, &process_id);
  const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  wchar_t image[32768];
  DWORD length = 32768;
  if (!process || QueryFullProcessImageNameW(process.get(), 0, image, &length) == FALSE) {
    return {};
  }
  return {image, length};
}

// A window belongs to the run when a process of the installation owns it, or
// when its title names the installation: a console's window is its host's
// (conhost.exe, or a terminal), titled with the program the console was made for.
// Other tests' windows, which come and go meanwhile, are neither.
inline bool belongs_to(HWND window, const TemporaryInstallation& installation) {
  const std::wstring base = folded(installation.base());
  const std::wstring long_base = folded(long_path(installation.base()));
  for (const std::wstring& text : {folded(window_title(window)), folded(window_owner_image(window))}) {
    if (text.find(base) != std::wstring::npos || text.find(long_base) != std::wstring::npos) {
      return true;
    }
  }
  return false;
}

inline bool on_interactive_desktop() {
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  return GetUserObjectInformationW(GetProcessWindowStation(), UOI_FLAGS, &flags, sizeof flags, &needed) != FALSE &&
         (flags.dwFlags & WSF_VISIBLE) != 0;
}

// A start from the GUI caller whose stand-in is held running (E2E_HOLD_EVENT)
// while the windows are looked at, on a thread of its own.
struct HeldStart {
  const TemporaryInstallation* installation;
  DWORD flags;
  std::wstring program;
  Strings environment;
  Outcome outcome = {};
};

inline DWORD WINAPI run_held_start(void* start) {
  auto* held = static_cast<HeldStart*>(start);
  held->outcome = held->installation->launch_from_gui_caller(held->flags, held->program, held->environment);
  return 0;
}

// What a held run showed: the run's windows that appeared, and its outcome.
struct WindowsSeen {
  std::vector<std::wstring> titles;  // of the run's visible windows that were not there before
  Outcome outcome;
  std::string failure;  // the harness's own
};

// Where the stand-in writes its report: the first control entry, E2E_REPORT.
inline std::wstring report_path(const TemporaryInstallation& installation) {
  const std::wstring entry = installation.controls().front();
  return entry.substr(entry.find(L'=') + 1);
}

inline WindowsSeen windows_while_held(const TemporaryInstallation& installation, DWORD flags,
                                      const std::wstring& program) {
  WindowsSeen seen;
  const std::wstring hold_name = installation.event_name(L"HOLD");
  const Handle hold(CreateEventW(nullptr, TRUE, FALSE, hold_name.c_str()));
  if (!hold) {
    seen.failure = failed("CreateEventW", hold_name);
    return seen;
  }
  // An earlier run's report would pass for this one's.
  const std::wstring report_file = report_path(installation);
  DeleteFileW(report_file.c_str());
  const std::vector<HWND> before = visible_windows();
  HeldStart start{&installation, flags, program, {L"E2E_HOLD_EVENT=" + hold_name}};
  const Handle thread(CreateThread(nullptr, 0, run_held_start, &start, 0, nullptr));
  if (!thread) {
    seen.failure = failed("CreateThread", L"");
    return seen;
  }
  // The stand-in writes its report before it waits to be let go: once the report
  // reads whole, its console and any window of it exist. The wait is a guard only.
  bool reported = false;
  for (int polls = 0; polls < 600 && !reported; ++polls) {
    reported = read_report(report_file).has_value();
    if (!reported && WaitForSingleObject(thread.get(), 50) == WAIT_OBJECT_0) {
      break;
    }
  }
  if (reported) {
    for (const HWND window : visible_windows()) {
      if (std::find(before.begin(), before.end(), window) == before.end() && belongs_to(window, installation)) {
        seen.titles.push_back(window_title(window));
      }
    }
  }
  SetEvent(hold.get());
  if (WaitForSingleObject(thread.get(), 120000) != WAIT_OBJECT_0) {
    seen.failure = "the start from the GUI caller did not end";
    return seen;
  }
  seen.outcome = start.outcome;
  if (!reported) {
    seen.failure = "the stand-in never reported";
  }
  return seen;
}

struct ConsoleWindowCase {
  const char* name;
  bool windowless;
  DWORD flags;  // the GUI caller's creation flags
};

// launcher.exe leaves a detached child without a console; launcherw.exe gives
// its child a console without a window whatever the caller's flags.
const std::vector<ConsoleWindowCase> kConsoleWindowCases = {
    {"NoConsoleWindowDetached", false, DETACHED_PROCESS},
    {"NoConsoleWindowWindowlessNoFlags", true, 0},
    {"NoConsoleWindowWindowlessNewConsole", true, CREATE_NEW_CONSOLE},
    {"NoConsoleWindowWindowlessNoWindow", true, CREATE_NO_WINDOW},
    {"NoConsoleWindowWindowlessDetached", true, DETACHED_PROCESS},
};

inline std::string titles_text(const std::vector<std::wstring>& titles) { return escaped(Strings(titles)); }

inline CaseResult console_window_case(const TemporaryInstallation& installation, const ConsoleWindowCase& c) {
  if (!on_interactive_desktop()) {
    return skipped("this desktop is not interactive (its window station lacks WSF_VISIBLE): no window can show");
  }
  const std::string added = installation.add_windowless_launcher();
  if (!added.empty()) {
    return {{added}, {}};
  }
  Findings findings;
  // Control: started directly with no flags, the stand-in gets a console with a
  // window, which must be seen, or seeing none below would prove nothing.
  const WindowsSeen control = windows_while_held(installation, 0, installation.runtime());
  if (!control.failure.empty()) {
    findings.fail("control: " + control.failure);
    return findings.result();
  }
  if (control.titles.empty()) {
    if (control.outcome.report && control.outcome.report->console_window == L"yes") {
      return skipped(
          "the console window of a program started with a console of its own is not among the visible "
          "windows EnumWindows lists, so no window can be seen here" +
          under_which_system());
    }
    findings.fail("control: started directly, the stand-in has no console window to see");
    return findings.result();
  }
  const WindowsSeen seen =
      windows_while_held(installation, c.flags, c.windowless ? installation.toolw() : installation.tool());
  if (!seen.failure.empty()) {
    findings.fail(seen.failure);
  }
  findings.equal("the caller's report", seen.outcome.stdout_bytes, "exit: 0x00000000\n");
  if (const Report* report = findings.report_of(seen.outcome, "the child")) {
    findings.equal("the child's console window (GetConsoleWindow)", report->console_window, L"no");
  }
  if (!seen.titles.empty()) {
    findings.fail("windows of the run showed: " + titles_text(seen.titles));
  }
  return findings.result();
}

// --- Under a pseudo console ---------------------------------------------------------------

// As a terminal runs a program: on a pseudo console whose input and output are
// pipes of the caller's, the program given no standard handles of its own.
struct PseudoConsoleRun {
  std::string failure;      // the harness's own
  std::string skip_reason;  // the system has no pseudo consoles to give
  DWORD exit_code = 0xDEADBEEF;
  std::string output;  // what arrived in the output pipe: the screen as VT sequences
  std::optional<Report> report;
};

// Declared by the headers only for newer targets than the tests': a pseudo
// console's handle, and the attribute (number 22, an input) that hands it to a
// new process.
using PseudoConsole = void*;
constexpr DWORD_PTR kPseudoConsoleAttribute = 22 | 0x00020000;
using CreatePseudoConsoleFunction = HRESULT(WINAPI*)(COORD, HANDLE, HANDLE, DWORD, PseudoConsole*);
using ClosePseudoConsoleFunction = void(WINAPI*)(PseudoConsole);

// Looked up at run time: Windows before 10 1809 has none, and a test program that
// imported them would not start there at all.
template <typename Function>
Function kernel32_function(const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}

// Reads what has arrived so far without waiting for more.
inline void drain(HANDLE pipe, std::string& bytes) {
  DWORD available = 0;
  while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) != FALSE && available > 0) {
    std::string chunk(available, '\0');
    DWORD read = 0;
    if (ReadFile(pipe, chunk.data(), available, &read, nullptr) == FALSE) {
      return;
    }
    bytes.append(chunk.data(), read);
  }
}

inline std::wstring environment_block(const Strings& entries) {
  std::wstring block;
  for (const std::wstring& entry : entries) {
    block += entry + L'\0';
  }
  return block + L'\0';
}

// The run ends when the program has ended and `awaited` has arrived in the
// output (the console paints it a moment later), or once the guard is spent.
inline PseudoConsoleRun run_on_pseudo_console(const TemporaryInstallation& installation, const std::wstring& program,
                                              const Strings& environment, std::string_view awaited) {
  PseudoConsoleRun run;
  const auto create = kernel32_function<CreatePseudoConsoleFunction>("CreatePseudoConsole");
  const auto close = kernel32_function<ClosePseudoConsoleFunction>("ClosePseudoConsole");
  if (create == nullptr || close == nullptr) {
    run.skip_reason =
        "this system has no pseudo consoles: kernel32 has no CreatePseudoConsole (Windows 10 1809 "
        "brought it)";
    return run;
  }
  HANDLE input_read = nullptr;
  HANDLE input_write = nullptr;
  HANDLE output_read = nullptr;
  HANDLE output_write = nullptr;
  if (CreatePipe(&input_read, &input_write, nullptr, 0) == FALSE ||
      CreatePipe(&output_read, &output_write, nullptr, 0) == FALSE) {
    run.failure = failed("CreatePipe", L"");
    return run;
  }
  const Handle input_ours(input_write);
  Handle output_ours(output_read);
  PseudoConsole console = nullptr;
  const HRESULT created = create(COORD{120, 30}, input_read, output_write, 0, &console);
  // The console holds its own copies.
  CloseHandle(input_read);
  CloseHandle(output_write);
  if (FAILED(created)) {
    run.skip_reason =
        "CreatePseudoConsole failed with " + utf8(hex(static_cast<DWORD>(created))) + under_which_system();
    return run;
  }
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> list_memory(size);
  const auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  // Null handles, as terminals give them: without STARTF_USESTDHANDLES the child
  // would be handed this program's own standard handles where they are files or
  // pipes, and with null ones it gets the console's.
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.lpAttributeList = list;
  PROCESS_INFORMATION started{};
  std::wstring command_line = enclosed(program);
  std::wstring block = environment_block(installation.environment_with_controls(environment));
  const bool listed =
      InitializeProcThreadAttributeList(list, 1, 0, &size) != FALSE &&
      UpdateProcThreadAttribute(list, 0, kPseudoConsoleAttribute, console, sizeof console, nullptr, nullptr) != FALSE;
  if (!listed || CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                                EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr,
                                &startup.StartupInfo, &started) == FALSE) {
    run.failure = failed(listed ? "CreateProcessW" : "the pseudo console attribute", program);
  } else {
    const Handle process(started.hProcess);
    CloseHandle(started.hThread);
    // Only a guard against a hang; the loop ends as soon as both have happened.
    bool ended = false;
    for (int polls = 0; polls < 1200 && !(ended && run.output.find(awaited) != std::string::npos); ++polls) {
      ended = WaitForSingleObject(process.get(), 50) == WAIT_OBJECT_0;
      drain(output_ours.get(), run.output);
    }
    if (!ended) {
      run.failure = "still running after 60 s";
      TerminateProcess(process.get(), 0xDEAD);
    }
    GetExitCodeProcess(process.get(), &run.exit_code);
  }
  DeleteProcThreadAttributeList(list);
  // Closed first, so that the console's last painting cannot keep the close waiting.
  output_ours.reset();
  close(console);
  run.report = read_report(report_path(installation));
  return run;
}

// What a program on the pseudo console must show: console handles of it, and its
// output in the console's output pipe.
inline void expect_on_pseudo_console(Findings& findings, const std::string& who, const PseudoConsoleRun& run,
                                     const std::string& text) {
  findings.equal(who + ": exit code", run.exit_code, 7);
  if (!run.report) {
    findings.fail(who + ": the stand-in did not report");
    return;
  }
  findings.equal(who + ": attached to a console", run.report->console, L"yes");
  findings.equal(who + ": standard output is a console handle", run.report->stdout_on_console, L"yes");
  findings.equal(who + ": kinds of the standard handles",
                 run.report->stdin_kind + L" " + run.report->stdout_kind + L" " + run.report->stderr_kind,
                 L"char char char");
  findings.equal(who + ": the write to standard output", run.report->stdout_write, L"ok");
  if (run.output.find(text) == std::string::npos) {
    findings.fail(who + ": " + escaped(widen_bytes(text)) + " is not in the pseudo console's output " +
                  escaped(widen_bytes(run.output.substr(0, 2000))));
  }
}

inline CaseResult pseudo_console_case(const TemporaryInstallation& installation) {
  Findings findings;
  // ASCII with no blank: the console paints it as it is, whatever its code page,
  // with no cursor movement in place of blanks.
  const std::string text = "written-on-the-pseudo-console";
  const Strings environment = {L"E2E_STDOUT_TEXT=" + widen_bytes(text), L"E2E_EXIT_CODE=7"};
  // Control: the stand-in started straight on the pseudo console, so that a
  // system that gives it none, or output that never arrives, shows here.
  const PseudoConsoleRun direct = run_on_pseudo_console(installation, installation.runtime(), environment, text);
  if (!direct.skip_reason.empty()) {
    return skipped(direct.skip_reason);
  }
  if (!direct.failure.empty()) {
    findings.fail("control: " + direct.failure);
    return findings.result();
  }
  // A pseudo console that hands a program none of its handles and sends nothing
  // down its output pipe is one this system cannot give.
  if (direct.report && direct.report->stdout_on_console == L"no" && direct.output.empty()) {
    return skipped(
        "this system's pseudo console gives a program started on it no console handles (its standard "
        "handles are " +
        utf8(direct.report->stdin_kind + L", " + direct.report->stdout_kind + L", " + direct.report->stderr_kind) +
        ") and sends nothing down its output pipe" + under_which_system());
  }
  expect_on_pseudo_console(findings, "control, started directly", direct, text);
  if (!findings.result().failures.empty()) {
    return findings.result();
  }
  const PseudoConsoleRun through_launcher = run_on_pseudo_console(installation, installation.tool(), environment, text);
  if (!through_launcher.failure.empty()) {
    findings.fail(through_launcher.failure);
  }
  expect_on_pseudo_console(findings, "through launcher.exe", through_launcher, text);
  return findings.result();
}

// --- The table -------------------------------------------------------------------------------

inline std::vector<WindowsOnlyCase> windows_only_cases() {
  std::vector<WindowsOnlyCase> cases;
  for (const LinkCase& c : kLinkCases) {
    const LinkPlacement placement = c.placement;
    cases.push_back({c.name, [placement](const TemporaryInstallation& i) { return link_case(i, placement); }});
  }
  for (const CtrlCCase& c : kCtrlCCases) {
    cases.push_back(
        {std::string("CtrlBreak") + c.name, [c](const TemporaryInstallation& i) { return ctrl_break_case(i, c); }});
  }
  for (const ShellStartCase& c : kShellStartCases) {
    cases.push_back(
        {std::string("ShellStart") + c.name, [c](const TemporaryInstallation& i) { return shell_start_case(i, c); }});
  }
  for (const ConsoleWindowCase& c : kConsoleWindowCases) {
    cases.push_back({c.name, [c](const TemporaryInstallation& i) { return console_window_case(i, c); }});
  }
  cases.push_back({"PseudoConsoleLauncher", pseudo_console_case});
  for (const InputIdleCase& c : kInputIdleCases) {
    cases.push_back({c.name, [c](const TemporaryInstallation& i) { return input_idle_case(i, c); }});
  }
  return cases;
}

}  // namespace e2e
