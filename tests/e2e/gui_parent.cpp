// e2e_gui_parent FLAGS PROGRAM
// e2e_gui_parent --box-text TITLE
// e2e_gui_parent --input-idle PROGRAM [ARGUMENT...]
// e2e_gui_parent --wait message-loop|plain PROGRAM
//
// A caller of the GUI subsystem, as Explorer, a shortcut, a scheduler or a file
// association is: it starts PROGRAM (its command line the program's path alone)
// with the creation flags FLAGS (hexadecimal) and no standard handles, waits for
// it, and writes "exit: 0x%08X" to the standard output it was started with. A GUI
// program has no console of its own, whatever its caller had.
//
// Controlled by its environment:
//   E2E_STDERR_FILE     the program gets this file as its standard error (and no
//                       other standard handle), as from a script that redirects it
//   E2E_STDERR_ACCESS   "read": that file is handed over open for reading only, a
//                       standard error that takes no write, as a console's handles
//                       are to a program outside the console
//   E2E_SHELL_START     "hotkey": started as by a shortcut with a hotkey
//                       (STARTF_USEHOTKEY, the hotkey in hStdInput); "monitor": as
//                       from the taskbar (flag 0x400, a monitor in hStdOutput);
//                       "stale": STARTF_USESTDHANDLES with a value that is no
//                       handle in hStdOutput, beside the other handles given
//   E2E_FEEDBACK_OFF    with --input-idle: the program is started with
//                       STARTF_FORCEOFFFEEDBACK, as a caller that wants no busy
//                       pointer starts it
//   E2E_WINDOW_STATION  the program starts on the desktop of a new window station
//                       of this name, which is not interactive, as a service's or
//                       an unattended task's is
//
// With --box-text, it writes the text of the message box titled TITLE on its
// desktop, as the box shows it, in UTF-8 (the texts of the box's static
// controls, one line each), or fails when there is no such window.
//
// With --input-idle, it starts PROGRAM with the ARGUMENTs as a caller that waits
// for it to be idle does (WaitForInputIdle), while every stand-in runtime below
// it is held (E2E_HOLD_EVENT); it writes "idle: while running" when the wait
// returned with the program still running, "idle: timed out" when it did not
// return, then lets the stand-in go and writes the exit line.
//
// With --wait, it is a GUI program of the two kinds such a caller meets: it starts
// PROGRAM and waits for it reading its message queue (MsgWaitForMultipleObjects),
// or in WaitForSingleObject, then exits with PROGRAM's exit code.
//
// Its own failures are lines starting with "error:" and exit code 2.

#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <string>
#include <string_view>

#include "program_report.h"

namespace {

using program_report::fail;
using program_report::report;
using program_report::utf8;

constexpr DWORD kTimeoutMs = 60000;
// Far longer than a program that waits for messages takes to be idle, even on a
// cold start under emulation and a loaded machine; shorter than the stand-in is
// held (runtime_stand_in.cpp).
constexpr DWORD kInputIdleTimeoutMs = 30000;
constexpr std::uintptr_t kHotkey = 0x0654;        // Ctrl+Alt+T
constexpr DWORD kHasShellData = 0x400;            // newer headers' STARTF_HASSHELLDATA
constexpr std::uintptr_t kNoHandle = 0x00FFFFF0;  // far above any handle these programs hold

std::wstring variable(const wchar_t* name) {
  wchar_t value[1024];
  const DWORD length = GetEnvironmentVariableW(name, value, 1024);
  return length > 0 && length < 1024 ? std::wstring(value, length) : std::wstring();
}

// "<station>\Default" on a new, non-interactive window station.
std::wstring desktop_on_new_window_station(const std::wstring& station) {
  const HWINSTA own = GetProcessWindowStation();
  const HWINSTA created = CreateWindowStationW(station.c_str(), 0, WINSTA_ALL_ACCESS, nullptr);
  if (created == nullptr || SetProcessWindowStation(created) == FALSE) {
    fail("CreateWindowStationW");
  }
  const HDESK desktop = CreateDesktopW(L"Default", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
  SetProcessWindowStation(own);
  if (desktop == nullptr) {
    fail("CreateDesktopW");
  }
  return station + L"\\Default";
}

BOOL CALLBACK report_static_text(HWND child, LPARAM) {
  wchar_t class_name[16];
  if (GetClassNameW(child, class_name, 16) > 0 && std::wstring_view(class_name) == L"Static") {
    wchar_t text[4096];
    const int length = GetWindowTextW(child, text, 4096);
    if (length > 0) {
      report(utf8(std::wstring(text, static_cast<std::size_t>(length))) + "\n");
    }
  }
  return TRUE;
}

int write_box_text(const wchar_t* title) {
  const HWND box = FindWindowW(nullptr, title);
  if (box == nullptr) {
    fail("no window with that title");
  }
  EnumChildWindows(box, report_static_text, 0);
  return 0;
}

PROCESS_INFORMATION start(const wchar_t* program, std::wstring command_line, BOOL inherit, DWORD flags,
                          STARTUPINFOW& startup) {
  PROCESS_INFORMATION process{};
  if (CreateProcessW(program, command_line.data(), nullptr, nullptr, inherit, flags, nullptr, nullptr, &startup,
                     &process) == FALSE) {
    fail("CreateProcessW");
  }
  CloseHandle(process.hThread);
  return process;
}

DWORD exit_code_of(const PROCESS_INFORMATION& process) {
  DWORD exit_code = 0;
  if (WaitForSingleObject(process.hProcess, kTimeoutMs) != WAIT_OBJECT_0 ||
      GetExitCodeProcess(process.hProcess, &exit_code) == FALSE) {
    TerminateProcess(process.hProcess, 0xDEAD);
    fail("waiting for the program");
  }
  return exit_code;
}

std::wstring enclosed_command_line(int argc, wchar_t** argv) {
  std::wstring line;
  for (int i = 0; i < argc; ++i) {
    line += (i == 0 ? L"\"" : L" \"") + std::wstring(argv[i]) + L"\"";
  }
  return line;
}

int report_input_idle(int argc, wchar_t** argv) {
  const std::wstring hold = L"e2e-gui-parent-hold-" + std::to_wstring(GetCurrentProcessId());
  const HANDLE let_go = CreateEventW(nullptr, TRUE, FALSE, hold.c_str());
  if (let_go == nullptr || SetEnvironmentVariableW(L"E2E_HOLD_EVENT", hold.c_str()) == FALSE) {
    fail("making the hold event");
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = variable(L"E2E_FEEDBACK_OFF").empty() ? 0 : STARTF_FORCEOFFFEEDBACK;
  const PROCESS_INFORMATION process = start(argv[0], enclosed_command_line(argc, argv), FALSE, 0, startup);
  switch (WaitForInputIdle(process.hProcess, kInputIdleTimeoutMs)) {
    case 0:
      report(WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT ? "idle: while running\n"
                                                                      : "idle: once it had ended\n");
      break;
    case WAIT_TIMEOUT:
      report("idle: timed out\n");
      break;
    default:
      report("idle: failed, last error " + std::to_string(GetLastError()) + "\n");
  }
  SetEvent(let_go);
  program_report::report_exit(exit_code_of(process));
  return 0;
}

int wait_as_told(std::wstring_view how, const wchar_t* program) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  const PROCESS_INFORMATION process = start(program, L"\"" + std::wstring(program) + L"\"", FALSE, 0, startup);
  if (how == L"message-loop") {
    MSG message{};
    while (MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, kTimeoutMs, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != FALSE) {
      }
    }
  }
  ExitProcess(exit_code_of(process));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  program_report::output() = GetStdHandle(STD_OUTPUT_HANDLE);
  if (argc == 3 && std::wstring_view(argv[1]) == L"--box-text") {
    return write_box_text(argv[2]);
  }
  if (argc >= 3 && std::wstring_view(argv[1]) == L"--input-idle") {
    return report_input_idle(argc - 2, argv + 2);
  }
  if (argc == 4 && std::wstring_view(argv[1]) == L"--wait") {
    return wait_as_told(argv[2], argv[3]);
  }
  if (argc != 3) {
    SetLastError(ERROR_INVALID_PARAMETER);
    fail("usage: e2e_gui_parent FLAGS PROGRAM");
  }
  const auto flags = static_cast<DWORD>(std::wcstoul(argv[1], nullptr, 16));
  // What a program started this way sees as its standard handles: none.
  SetStdHandle(STD_INPUT_HANDLE, nullptr);
  SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
  SetStdHandle(STD_ERROR_HANDLE, nullptr);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  BOOL inherit = FALSE;
  const std::wstring stderr_file = variable(L"E2E_STDERR_FILE");
  HANDLE standard_error = nullptr;
  if (!stderr_file.empty()) {
    const bool read_only = variable(L"E2E_STDERR_ACCESS") == L"read";
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    standard_error =
        CreateFileW(stderr_file.c_str(), read_only ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inheritable, read_only ? OPEN_ALWAYS : CREATE_ALWAYS, 0, nullptr);
    if (standard_error == INVALID_HANDLE_VALUE) {
      fail("CreateFileW for standard error");
    }
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = standard_error;
    inherit = TRUE;
  }
  const std::wstring shell_start = variable(L"E2E_SHELL_START");
  if (shell_start == L"hotkey") {
    startup.dwFlags = STARTF_USEHOTKEY;
    startup.hStdInput = reinterpret_cast<HANDLE>(kHotkey);
  } else if (shell_start == L"monitor") {
    startup.dwFlags = kHasShellData;
    startup.hStdOutput = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  } else if (shell_start == L"stale") {
    startup.dwFlags |= STARTF_USESTDHANDLES;
    startup.hStdOutput = reinterpret_cast<HANDLE>(kNoHandle);
  }
  std::wstring desktop;
  const std::wstring station = variable(L"E2E_WINDOW_STATION");
  if (!station.empty()) {
    desktop = desktop_on_new_window_station(station);
    startup.lpDesktop = desktop.data();
  }

  const PROCESS_INFORMATION process = start(argv[2], L"\"" + std::wstring(argv[2]) + L"\"", inherit, flags, startup);
  if (standard_error != nullptr) {
    CloseHandle(standard_error);
  }
  program_report::report_exit(exit_code_of(process));
  return 0;
}
