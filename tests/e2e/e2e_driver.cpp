// What the end-to-end tests need a process of their own for.
//
//   e2e_driver ctrl-c <launcher>   On a console of its own, starts the launcher on
//       it, waits until the stand-in runtime has its Ctrl+C handler in place
//       (E2E_READY_EVENT), sends Ctrl+C to the console and waits for the launcher.
//       When the stand-in handles the event (E2E_HANDLED_EVENT), checks that the
//       launcher is still running before letting the stand-in finish
//       (E2E_FINISH_EVENT). Writes "stayed: yes|no" and "exit: 0x%08X" to the
//       standard output it was started with.
//   e2e_driver short-path <path>   Writes the path's 8.3 form.
//
// Its own failures are lines starting with "error:" and exit code 2.

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr DWORD kTimeoutMs = 20000;
// Long enough for a launcher killed by Ctrl+C to be gone.
constexpr DWORD kStayCheckMs = 500;

HANDLE g_report = nullptr;

void report(const std::string& line) {
  DWORD written = 0;
  WriteFile(g_report, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

[[noreturn]] void fail(const char* what) {
  const DWORD error = GetLastError();
  report("error: " + std::string(what) + " (last error " + std::to_string(error) + ")\n");
  ExitProcess(2);
}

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

int send_ctrl_c(const wchar_t* launcher) {
  const HANDLE ready = open_event(L"E2E_READY_EVENT");
  const HANDLE handled = open_event(L"E2E_HANDLED_EVENT");
  const HANDLE finish = open_event(L"E2E_FINISH_EVENT");
  if (ready == nullptr) {
    fail("E2E_READY_EVENT");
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
  if (GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) == FALSE) {
    fail("GenerateConsoleCtrlEvent");
  }
  if (handled != nullptr) {
    if (WaitForSingleObject(handled, kTimeoutMs) != WAIT_OBJECT_0) {
      fail("waiting for the stand-in to handle Ctrl+C");
    }
    const bool stayed = WaitForSingleObject(process.hProcess, kStayCheckMs) == WAIT_TIMEOUT;
    report(stayed ? "stayed: yes\n" : "stayed: no\n");
    SetEvent(finish);
  }
  if (WaitForSingleObject(process.hProcess, kTimeoutMs) != WAIT_OBJECT_0) {
    fail("waiting for the launcher");
  }
  DWORD exit_code = 0;
  if (GetExitCodeProcess(process.hProcess, &exit_code) == FALSE) {
    fail("GetExitCodeProcess");
  }
  char line[32];
  std::snprintf(line, sizeof line, "exit: 0x%08lX\n", exit_code);
  report(line);
  return 0;
}

int write_short_path(const wchar_t* path) {
  wchar_t short_path[32768];
  const DWORD length = GetShortPathNameW(path, short_path, 32768);
  if (length == 0 || length >= 32768) {
    fail("GetShortPathNameW");
  }
  const int size = WideCharToMultiByte(CP_UTF8, 0, short_path, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, short_path, static_cast<int>(length), bytes.data(), size, nullptr, nullptr);
  report(bytes + "\n");
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Saved before AllocConsole replaces the standard handles.
  g_report = GetStdHandle(STD_OUTPUT_HANDLE);
  const std::wstring command = argc == 3 ? argv[1] : L"";
  if (command == L"ctrl-c") {
    return send_ctrl_c(argv[2]);
  }
  if (command == L"short-path") {
    return write_short_path(argv[2]);
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  fail("usage: e2e_driver ctrl-c <launcher> | short-path <path>");
}
