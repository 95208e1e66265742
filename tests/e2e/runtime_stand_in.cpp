// Stands in for node-runtime\node.exe in the end-to-end tests: reports what the
// launcher handed it and exits with the code it is told.
//
// Controlled by its environment:
//   E2E_REPORT         file to write the report to (skipped when unset)
//   E2E_EXIT_CODE      exit code, decimal or 0x-hex (default 0)
//   E2E_PROBE_HANDLE   a handle value of the test's; the child tries SetEvent on it
//   E2E_STDOUT_TEXT    written to standard output as UTF-8 (the report tells how
//                      the write went)
//   E2E_READ_STDIN     when set, standard input is read to its end and the report
//                      holds the bytes read
//   E2E_CONSOLE_STATE  file to write the console state to as one line of text,
//                      "console=yes|no window=yes|no stdout=console|other
//                      station=interactive|hidden" (the last: whether its window
//                      station is visible), for the shell tests
//   E2E_READY_EVENT    named event set once the Ctrl+C handler is in place; then the
//                      child waits for Ctrl+C or Ctrl+Break instead of exiting at
//                      once, until E2E_FINISH_EVENT is set (without the event
//                      handled by then it exits with kNoCtrlC)
//   E2E_ON_CTRL_C      what the handler does with Ctrl+C or Ctrl+Break:
//                      "handle": sets E2E_HANDLED_EVENT and returns TRUE, and the
//                      child exits once E2E_FINISH_EVENT is set;
//                      "die": sets E2E_HANDLED_EVENT, waits for E2E_FINISH_EVENT
//                      and ends the process with the status of Windows' default
//                      handler (Wine 8's own default exits with 0)
//   E2E_HOLD_EVENT     named event the child waits for before it exits, so that
//                      a test knows it still runs until it lets it go
//
// The report is raw UTF-16LE, every field followed by one null unit, so every code
// unit (unpaired surrogates too) reaches the test unchanged:
//   command line, argc, argv..., entry count, environment entries...,
//   stdin kind, stdout kind, stderr kind, probe result, own module path,
//   console ("yes" when attached to one), console window ("yes" when it has one),
//   stdout on the console ("yes" when standard output is a console handle),
//   stdin bytes (each byte as one unit; "none" unless E2E_READ_STDIN is set, or
//   "error N" when reading failed), stdout write ("none" without E2E_STDOUT_TEXT,
//   "ok", or "error N")
// argv is the C runtime's (wmain, which mingw fills from msvcrt's __wgetmainargs).

#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "utf8.h"

namespace {

constexpr DWORD kStatusControlCExit = 0xC000013A;
// Exit codes of the stand-in's own failures, far from anything a test expects.
constexpr DWORD kNoCtrlC = 0xE2E00001;
constexpr DWORD kNoFinish = 0xE2E00002;
constexpr DWORD kNotLetGo = 0xE2E00003;
constexpr DWORD kTimeoutMs = 20000;
// Longer than e2e_gui_parent waits for a caller's program to be idle.
constexpr DWORD kHoldTimeoutMs = 45000;

std::wstring variable(const wchar_t* name) {
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) {
    return {};
  }
  std::wstring value(size, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), size));
  return value;
}

std::wstring handle_kind(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  if (handle == nullptr) {
    return L"none";
  }
  if (handle == INVALID_HANDLE_VALUE) {
    return L"invalid";
  }
  switch (GetFileType(handle)) {
    case FILE_TYPE_DISK:
      return L"disk";
    case FILE_TYPE_CHAR:
      return L"char";
    case FILE_TYPE_PIPE:
      return L"pipe";
    default:
      return L"unknown error " + std::to_wstring(GetLastError());
  }
}

// "set" only when the value names an event this process may signal.
std::wstring probe_handle(const std::wstring& value) {
  if (value.empty()) {
    return L"none";
  }
  const auto handle = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(std::wcstoull(value.c_str(), nullptr, 0)));
  if (SetEvent(handle) == FALSE) {
    return L"error " + std::to_wstring(GetLastError());
  }
  return L"set";
}

std::vector<std::wstring> environment_entries() {
  std::vector<std::wstring> entries;
  wchar_t* const block = GetEnvironmentStringsW();
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    entries.emplace_back(entry);
  }
  FreeEnvironmentStringsW(block);
  return entries;
}

std::wstring yes_no(bool value) { return value ? L"yes" : L"no"; }

// GetConsoleCP fails only without a console; a console may have no window.
bool has_console() { return GetConsoleCP() != 0; }

bool stdout_is_console() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != FALSE;
}

// Standard input to its end, one unit per byte; "error N" when a read fails.
std::wstring read_stdin() {
  std::wstring bytes;
  char buffer[4096];
  DWORD read = 0;
  for (;;) {
    if (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &read, nullptr) == FALSE) {
      const DWORD error = GetLastError();
      // The writer's end closed: the end of a pipe's data.
      if (error == ERROR_BROKEN_PIPE) {
        return bytes;
      }
      return L"error " + std::to_wstring(error);
    }
    if (read == 0) {
      return bytes;
    }
    for (DWORD i = 0; i < read; ++i) {
      bytes += static_cast<wchar_t>(static_cast<unsigned char>(buffer[i]));
    }
  }
}

void write_report(const std::wstring& path, int argc, wchar_t** argv, const std::wstring& stdin_bytes,
                  const std::wstring& stdout_write) {
  std::wstring report;
  const auto field = [&report](const std::wstring& text) {
    report += text;
    report += L'\0';
  };
  field(GetCommandLineW());
  field(std::to_wstring(argc));
  for (int i = 0; i < argc; ++i) {
    field(argv[i]);
  }
  const std::vector<std::wstring> entries = environment_entries();
  field(std::to_wstring(entries.size()));
  for (const std::wstring& entry : entries) {
    field(entry);
  }
  field(handle_kind(STD_INPUT_HANDLE));
  field(handle_kind(STD_OUTPUT_HANDLE));
  field(handle_kind(STD_ERROR_HANDLE));
  field(probe_handle(variable(L"E2E_PROBE_HANDLE")));
  wchar_t module[32768];
  field(std::wstring(module, GetModuleFileNameW(nullptr, module, 32768)));
  field(yes_no(has_console()));
  field(yes_no(GetConsoleWindow() != nullptr));
  field(yes_no(stdout_is_console()));
  field(stdin_bytes);
  field(stdout_write);

  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, report.data(), static_cast<DWORD>(report.size() * sizeof(wchar_t)), &written, nullptr);
  CloseHandle(file);
}

// "ok", or "error N" when the write failed.
std::wstring write_stdout(const std::wstring& text) {
  const std::string bytes = utf8(text);
  DWORD written = 0;
  if (WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ==
      FALSE) {
    return L"error " + std::to_wstring(GetLastError());
  }
  return written == bytes.size() ? L"ok" : L"short write";
}

bool on_interactive_window_station() {
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  return GetUserObjectInformationW(GetProcessWindowStation(), UOI_FLAGS, &flags, sizeof flags, &needed) != FALSE &&
         (flags.dwFlags & WSF_VISIBLE) != 0;
}

void write_console_state(const std::wstring& path) {
  const std::string line = std::string("console=") + (has_console() ? "yes" : "no") +
                           " window=" + (GetConsoleWindow() != nullptr ? "yes" : "no") +
                           " stdout=" + (stdout_is_console() ? "console" : "other") +
                           " station=" + (on_interactive_window_station() ? "interactive" : "hidden") + "\n";
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);
}

HANDLE open_event(const std::wstring& name) {
  return OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, name.c_str());
}

HANDLE g_handled_event = nullptr;
HANDLE g_finish_event = nullptr;

// Windows' default handler ends a process the same way for either event.
bool is_ctrl_c_or_break(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

BOOL WINAPI handle_ctrl_c(DWORD event) {
  if (!is_ctrl_c_or_break(event)) {
    return FALSE;
  }
  SetEvent(g_handled_event);
  return TRUE;
}

// Ends the process with the status of Windows' default handler (Wine 8's own
// default exits with 0), once the driver has seen whether the launcher stayed:
// a launcher that dies of Ctrl+C itself is gone by then.
BOOL WINAPI die_of_ctrl_c(DWORD event) {
  if (is_ctrl_c_or_break(event)) {
    SetEvent(g_handled_event);
    WaitForSingleObject(g_finish_event, kTimeoutMs);
    ExitProcess(kStatusControlCExit);
  }
  return FALSE;
}

DWORD wait_for_ctrl_c(DWORD exit_code) {
  const bool dies = variable(L"E2E_ON_CTRL_C") == L"die";
  g_handled_event = open_event(variable(L"E2E_HANDLED_EVENT"));
  g_finish_event = open_event(variable(L"E2E_FINISH_EVENT"));
  SetConsoleCtrlHandler(dies ? die_of_ctrl_c : handle_ctrl_c, TRUE);
  SetEvent(open_event(variable(L"E2E_READY_EVENT")));
  // The driver lets the child finish once it has seen whether the launcher
  // stayed, or at once when the system would not send the event.
  if (WaitForSingleObject(g_finish_event, kTimeoutMs) != WAIT_OBJECT_0) {
    return kNoFinish;
  }
  if (WaitForSingleObject(g_handled_event, 0) != WAIT_OBJECT_0) {
    return kNoCtrlC;
  }
  if (dies) {
    Sleep(kTimeoutMs);  // the handler ends the process meanwhile
    return kNoCtrlC;
  }
  return exit_code;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring stdin_bytes = variable(L"E2E_READ_STDIN").empty() ? L"none" : read_stdin();
  const std::wstring stdout_text = variable(L"E2E_STDOUT_TEXT");
  const std::wstring stdout_write = stdout_text.empty() ? L"none" : write_stdout(stdout_text);
  const std::wstring report = variable(L"E2E_REPORT");
  if (!report.empty()) {
    write_report(report, argc, argv, stdin_bytes, stdout_write);
  }
  const std::wstring console_state = variable(L"E2E_CONSOLE_STATE");
  if (!console_state.empty()) {
    write_console_state(console_state);
  }
  DWORD exit_code = static_cast<DWORD>(std::wcstoul(variable(L"E2E_EXIT_CODE").c_str(), nullptr, 0));
  if (!variable(L"E2E_READY_EVENT").empty()) {
    exit_code = wait_for_ctrl_c(exit_code);
  }
  const std::wstring hold = variable(L"E2E_HOLD_EVENT");
  if (!hold.empty() && WaitForSingleObject(open_event(hold), kHoldTimeoutMs) != WAIT_OBJECT_0) {
    exit_code = kNotLetGo;
  }
  ExitProcess(exit_code);
}
