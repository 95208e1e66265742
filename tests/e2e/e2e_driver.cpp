// What the end-to-end tests need a process of their own for.
//
//   e2e_driver ctrl-c <launcher>   On a console of its own, starts the launcher on
//       it, waits until the stand-in runtime has its Ctrl+C handler in place
//       (E2E_READY_EVENT), sends Ctrl+C to the console, and once the stand-in has
//       handled it (E2E_HANDLED_EVENT) checks that the launcher is still running
//       before letting the stand-in finish (E2E_FINISH_EVENT). Then waits for the
//       launcher. Writes "stayed: yes|no" and "exit: 0x%08X" to the standard
//       output it was started with. When the system will not send the event, it
//       writes "unsent: error N" instead of "stayed", lets the stand-in finish at
//       once and still waits for the launcher.
//   e2e_driver ctrl-break <launcher>   The same with Ctrl+Break.
//   e2e_driver short-path <path>   Writes the path's 8.3 form.
//   e2e_driver message <code>      Writes the system's text for an error code, as
//       the launcher's failure line shows it (for tests started from Linux).
//   e2e_driver create-process <program>   Starts the program the way the launcher
//       starts the runtime (application name given, nothing searched), waits for
//       it and writes 0, or writes the error code of CreateProcessW.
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

constexpr DWORD kTimeoutMs = 20000;
// Long enough for a launcher killed by Ctrl+C to be gone.
constexpr DWORD kStayCheckMs = 500;

HANDLE open_event(const wchar_t* variable) {
  wchar_t name[256];
  if (GetEnvironmentVariableW(variable, name, 256) == 0) {
    return nullptr;
  }
  const HANDLE event = OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, name);
  if (event == nullptr) {
    fail("OpenEventW");
  }
  return event;
}

// The driver itself stays; the flag form (NULL, TRUE) would be inherited and
// switch Ctrl+C off for the launcher and its child.
BOOL WINAPI stay(DWORD) { return TRUE; }

int send_ctrl_event(const wchar_t* launcher, DWORD ctrl_event) {
  const HANDLE ready = open_event(L"E2E_READY_EVENT");
  const HANDLE handled = open_event(L"E2E_HANDLED_EVENT");
  const HANDLE finish = open_event(L"E2E_FINISH_EVENT");
  if (ready == nullptr || handled == nullptr || finish == nullptr) {
    fail("E2E_READY_EVENT, E2E_HANDLED_EVENT and E2E_FINISH_EVENT must all be set");
  }
  FreeConsole();
  if (AllocConsole() == FALSE) {
    fail("AllocConsole");
  }
  SetConsoleCtrlHandler(stay, TRUE);

  std::wstring command_line = L"tool.exe";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(launcher, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process) ==
      FALSE) {
    fail("CreateProcessW");
  }
  CloseHandle(process.hThread);
  const HANDLE started[] = {ready, process.hProcess};
  if (WaitForMultipleObjects(2, started, FALSE, kTimeoutMs) != WAIT_OBJECT_0) {
    fail("waiting for the stand-in's handler");
  }
  if (GenerateConsoleCtrlEvent(ctrl_event, 0) == FALSE) {
    // Wine 8 sends Ctrl+C alone; the test tells such a system apart from a launcher's fault.
    report("unsent: error " + std::to_string(GetLastError()) + "\n");
  } else {
    if (ctrl_event == CTRL_BREAK_EVENT) {
      // Said at once: a system that ends this driver for Ctrl+Break, whose handler
      // keeps it for every event, leaves this line alone.
      report("sent\n");
    }
    if (WaitForSingleObject(handled, kTimeoutMs) != WAIT_OBJECT_0) {
      // Sent, says the system, and never seen by the stand-in.
      report("undelivered\n");
    } else {
      const bool stayed = WaitForSingleObject(process.hProcess, kStayCheckMs) == WAIT_TIMEOUT;
      report(stayed ? "stayed: yes\n" : "stayed: no\n");
    }
  }
  SetEvent(finish);
  if (WaitForSingleObject(process.hProcess, kTimeoutMs) != WAIT_OBJECT_0) {
    fail("waiting for the launcher");
  }
  DWORD exit_code = 0;
  if (GetExitCodeProcess(process.hProcess, &exit_code) == FALSE) {
    fail("GetExitCodeProcess");
  }
  program_report::report_exit(exit_code);
  return 0;
}

// US English first, then the default language; the line ends are not part of it.
int write_message(const wchar_t* code_text) {
  const auto code = static_cast<DWORD>(std::wcstoul(code_text, nullptr, 0));
  wchar_t text[300];
  for (const DWORD language : {0x409UL, 0UL}) {
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, language,
                                  text, 300, nullptr);
    while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n')) {
      --length;
    }
    if (length > 0) {
      report(utf8(std::wstring_view(text, length)) + "\n");
      return 0;
    }
  }
  fail("FormatMessageW");
}

int write_creation_error(const wchar_t* program) {
  std::wstring command_line = L"x";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  DWORD error = 0;
  if (CreateProcessW(program, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process) ==
      FALSE) {
    error = GetLastError();
  } else {
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, kTimeoutMs);
    CloseHandle(process.hProcess);
  }
  report(std::to_string(error) + "\n");
  return 0;
}

int write_short_path(const wchar_t* path) {
  wchar_t short_path[32768];
  const DWORD length = GetShortPathNameW(path, short_path, 32768);
  if (length == 0 || length >= 32768) {
    fail("GetShortPathNameW");
  }
  report(utf8(std::wstring_view(short_path, length)) + "\n");
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Saved before AllocConsole replaces the standard handles.
  program_report::output() = GetStdHandle(STD_OUTPUT_HANDLE);
  const std::wstring command = argc == 3 ? argv[1] : L"";
  if (command == L"ctrl-c") {
    return send_ctrl_event(argv[2], CTRL_C_EVENT);
  }
  if (command == L"ctrl-break") {
    return send_ctrl_event(argv[2], CTRL_BREAK_EVENT);
  }
  if (command == L"short-path") {
    return write_short_path(argv[2]);
  }
  if (command == L"message") {
    return write_message(argv[2]);
  }
  if (command == L"create-process") {
    return write_creation_error(argv[2]);
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  fail(
      "usage: e2e_driver ctrl-c|ctrl-break <launcher> | short-path <path> | message <code> | create-process <program>");
}
