// e2e_console PROGRAM COMMAND_LINE
//
// Runs the program with that command line on a console of its own, waits for it,
// and writes to the standard output it was started with "exit: 0x%08X", then
// "console: " and what the console shows (its rows joined by line feeds, without
// their trailing blanks) as UTF-8. A program that writes to its console with
// WriteConsoleW reads back right whatever the console's code page; UTF-8 bytes
// written with WriteFile do not.
//
// Its own failures are lines starting with "error:" and exit code 2. A program of
// its own rather than a command of e2e_driver's: Wine's answers for long paths
// change with what a process has done before, and the driver's must stay the same.

#include <windows.h>

#include <string>

#include "program_report.h"

namespace {

using program_report::fail;
using program_report::report;
using program_report::utf8;

constexpr DWORD kTimeoutMs = 20000;
// Wide enough that no failure line of the tests wraps.
constexpr SHORT kConsoleWidth = 400;
constexpr SHORT kConsoleHeight = 50;

std::wstring console_text(HANDLE console) {
  CONSOLE_SCREEN_BUFFER_INFO screen{};
  if (GetConsoleScreenBufferInfo(console, &screen) == FALSE) {
    fail("GetConsoleScreenBufferInfo");
  }
  std::wstring text;
  std::wstring row(static_cast<std::size_t>(screen.dwSize.X), L' ');
  for (SHORT y = 0; y <= screen.dwCursorPosition.Y; ++y) {
    DWORD read = 0;
    if (ReadConsoleOutputCharacterW(console, row.data(), static_cast<DWORD>(row.size()), COORD{0, y}, &read) == FALSE) {
      fail("ReadConsoleOutputCharacterW");
    }
    std::wstring line = row.substr(0, read);
    line.erase(line.find_last_not_of(L' ') + 1);
    text += (y == 0 ? L"" : L"\n") + line;
  }
  return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Saved before AllocConsole replaces the standard handles.
  program_report::output() = GetStdHandle(STD_OUTPUT_HANDLE);
  if (argc != 3) {
    SetLastError(ERROR_INVALID_PARAMETER);
    fail("usage: e2e_console <program> <command line>");
  }
  FreeConsole();
  if (AllocConsole() == FALSE) {
    fail("AllocConsole");
  }
  // Opened by name, and handed to the program as its standard handles: a process
  // started with standard handles of its parent's choosing keeps them through
  // AllocConsole (Wine 10 does as Windows), and its children would get those.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inheritable, OPEN_EXISTING, 0, nullptr);
  const HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inheritable, OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE || input == INVALID_HANDLE_VALUE) {
    fail("CreateFileW on the console");
  }
  if (SetConsoleScreenBufferSize(console, COORD{kConsoleWidth, kConsoleHeight}) == FALSE) {
    fail("SetConsoleScreenBufferSize");
  }
  std::wstring command_line = argv[2];
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = console;
  startup.hStdError = console;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(argv[1], command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process) ==
      FALSE) {
    fail("CreateProcessW");
  }
  CloseHandle(process.hThread);
  DWORD exit_code = 0;
  if (WaitForSingleObject(process.hProcess, kTimeoutMs) != WAIT_OBJECT_0 ||
      GetExitCodeProcess(process.hProcess, &exit_code) == FALSE) {
    fail("waiting for the program");
  }
  program_report::report_exit(exit_code);
  report(utf8(L"console: " + console_text(console)) + "\n");
  return 0;
}
