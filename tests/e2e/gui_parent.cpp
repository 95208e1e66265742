// e2e_gui_parent FLAGS PROGRAM
// e2e_gui_parent --box-text TITLE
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
//   E2E_WINDOW_STATION  the program starts on the desktop of a new window station
//                       of this name, which is not interactive, as a service's or
//                       an unattended task's is
//
// With --box-text, it writes the text of the message box titled TITLE on its
// desktop, as the box shows it, in UTF-8 (the texts of the box's static
// controls, one line each), or fails when there is no such window.
//
// Its own failures are lines starting with "error:" and exit code 2.

#include <windows.h>

#include <cwchar>
#include <string>
#include <string_view>

#include "program_report.h"

namespace {

using program_report::fail;
using program_report::report;
using program_report::utf8;

constexpr DWORD kTimeoutMs = 60000;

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

}  // namespace

int wmain(int argc, wchar_t** argv) {
  program_report::output() = GetStdHandle(STD_OUTPUT_HANDLE);
  if (argc == 3 && std::wstring_view(argv[1]) == L"--box-text") {
    return write_box_text(argv[2]);
  }
  if (argc != 3) {
    SetLastError(ERROR_INVALID_PARAMETER);
    fail("usage: e2e_gui_parent FLAGS PROGRAM");
  }
  const auto flags = static_cast<DWORD>(std::wcstoul(argv[1], nullptr, 16));
  std::wstring command_line = L"\"" + std::wstring(argv[2]) + L"\"";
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
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    standard_error =
        CreateFileW(stderr_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS, 0, nullptr);
    if (standard_error == INVALID_HANDLE_VALUE) {
      fail("CreateFileW for standard error");
    }
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = standard_error;
    inherit = TRUE;
  }
  std::wstring desktop;
  const std::wstring station = variable(L"E2E_WINDOW_STATION");
  if (!station.empty()) {
    desktop = desktop_on_new_window_station(station);
    startup.lpDesktop = desktop.data();
  }

  PROCESS_INFORMATION process{};
  if (CreateProcessW(argv[2], command_line.data(), nullptr, nullptr, inherit, flags, nullptr, nullptr, &startup,
                     &process) == FALSE) {
    fail("CreateProcessW");
  }
  CloseHandle(process.hThread);
  if (standard_error != nullptr) {
    CloseHandle(standard_error);
  }
  DWORD exit_code = 0;
  if (WaitForSingleObject(process.hProcess, kTimeoutMs) != WAIT_OBJECT_0 ||
      GetExitCodeProcess(process.hProcess, &exit_code) == FALSE) {
    TerminateProcess(process.hProcess, 0xDEAD);
    fail("waiting for the program");
  }
  program_report::report_exit(exit_code);
  return 0;
}
