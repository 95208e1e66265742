// Stands in for node-runtime\node.exe in the end-to-end tests: reports what the
// launcher handed it and exits with the code it is told.
//
// Controlled by its environment:
//   E2E_REPORT         file to write the report to (skipped when unset)
//   E2E_EXIT_CODE      exit code, decimal or 0x-hex (default 0)
//   E2E_PROBE_HANDLE   a handle value of the test's; the child tries SetEvent on it
//   E2E_STDOUT_TEXT    written to standard output as UTF-8
//   E2E_READY_EVENT    named event set once the Ctrl+C handler is in place; then the
//                      child waits for Ctrl+C instead of exiting at once
//   E2E_ON_CTRL_C      "handle": the handler sets E2E_HANDLED_EVENT and returns TRUE,
//                      and the child exits once E2E_FINISH_EVENT is set;
//                      "die": the handler ends the process with the status of
//                      Windows' default handler (Wine 8's own default exits with 0)
//
// The report is raw UTF-16LE, every field followed by one null unit, so every code
// unit (unpaired surrogates too) reaches the test unchanged:
//   command line, argc, argv..., entry count, environment entries...,
//   stdin kind, stdout kind, stderr kind, probe result, own module path
// argv is the C runtime's (wmain, which mingw fills from msvcrt's __wgetmainargs).

#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr DWORD kStatusControlCExit = 0xC000013A;
// Exit codes of the stand-in's own failures, far from anything a test expects.
constexpr DWORD kNoCtrlC = 0xE2E00001;
constexpr DWORD kNoFinish = 0xE2E00002;
constexpr DWORD kTimeoutMs = 20000;
constexpr DWORD kCleanUpMs = 500;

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

void write_report(const std::wstring& path, int argc, wchar_t** argv) {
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

  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, report.data(), static_cast<DWORD>(report.size() * sizeof(wchar_t)), &written, nullptr);
  CloseHandle(file);
}

void write_stdout(const std::wstring& text) {
  const int units = static_cast<int>(text.size());
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), units, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), units, bytes.data(), size, nullptr, nullptr);
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

HANDLE open_event(const std::wstring& name) {
  return OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, name.c_str());
}

HANDLE g_handled_event = nullptr;

BOOL WINAPI handle_ctrl_c(DWORD event) {
  if (event != CTRL_C_EVENT) {
    return FALSE;
  }
  SetEvent(g_handled_event);
  return TRUE;
}

BOOL WINAPI die_of_ctrl_c(DWORD event) {
  if (event == CTRL_C_EVENT) {
    // A moment later, like an application that cleans up first: a launcher that
    // does not stay through Ctrl+C is gone by then.
    Sleep(kCleanUpMs);
    ExitProcess(kStatusControlCExit);
  }
  return FALSE;
}

DWORD wait_for_ctrl_c(DWORD exit_code) {
  const bool dies = variable(L"E2E_ON_CTRL_C") == L"die";
  g_handled_event = open_event(variable(L"E2E_HANDLED_EVENT"));
  SetConsoleCtrlHandler(dies ? die_of_ctrl_c : handle_ctrl_c, TRUE);
  SetEvent(open_event(variable(L"E2E_READY_EVENT")));
  if (dies) {
    Sleep(kTimeoutMs);
    return kNoCtrlC;
  }
  if (WaitForSingleObject(g_handled_event, kTimeoutMs) != WAIT_OBJECT_0) {
    return kNoCtrlC;
  }
  const HANDLE finish = open_event(variable(L"E2E_FINISH_EVENT"));
  return WaitForSingleObject(finish, kTimeoutMs) == WAIT_OBJECT_0 ? exit_code : kNoFinish;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring report = variable(L"E2E_REPORT");
  if (!report.empty()) {
    write_report(report, argc, argv);
  }
  const std::wstring stdout_text = variable(L"E2E_STDOUT_TEXT");
  if (!stdout_text.empty()) {
    write_stdout(stdout_text);
  }
  DWORD exit_code = static_cast<DWORD>(std::wcstoul(variable(L"E2E_EXIT_CODE").c_str(), nullptr, 0));
  if (!variable(L"E2E_READY_EVENT").empty()) {
    exit_code = wait_for_ctrl_c(exit_code);
  }
  ExitProcess(exit_code);
}
