// bench_peak_memory PROGRAM [ARGS...]
// Starts PROGRAM, whose runtime child (the benchmark's stand-in) holds on until
// told to go, and reads PROGRAM's memory counters while that child runs: what a
// launcher costs in memory for the whole life of the application. Prints one line
// of counters in bytes; the exit status is PROGRAM's, or 100 and up for a failure
// of the runner's own.

#include <windows.h>

#include <psapi.h>

#include <stdio.h>
#include <wchar.h>

enum { kCommandLineUnits = 32768, kHoldTimeoutMs = 30000 };

// Arguments are joined with spaces; only ones with blanks need quotes here.
static int append_argument(wchar_t* line, size_t* used, const wchar_t* argument) {
  const int enclose = wcspbrk(argument, L" \t") != NULL;
  const int written = _snwprintf(line + *used, kCommandLineUnits - *used, enclose ? L"%ls\"%ls\"" : L"%ls%ls",
                                 *used > 0 ? L" " : L"", argument);
  if (written < 0) {
    return 0;
  }
  *used += (size_t)written;
  return 1;
}

static HANDLE make_event(const wchar_t* name, const wchar_t* suffix) {
  wchar_t event_name[MAX_PATH];
  _snwprintf(event_name, MAX_PATH, L"%ls.%ls", name, suffix);
  return CreateEventW(NULL, TRUE, FALSE, event_name);
}

static int fail(const char* what) {
  fprintf(stderr, "bench_peak_memory: %s failed: error %lu\n", what, GetLastError());
  return 100;
}

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: bench_peak_memory PROGRAM [ARGS...]\n");
    return 101;
  }
  static wchar_t command_line[kCommandLineUnits];
  size_t used = 0;
  for (int i = 1; i < argc; ++i) {
    if (!append_argument(command_line, &used, argv[i])) {
      return fail("command line");
    }
  }

  // Event names are shared by the whole prefix; the runner's id keeps them apart.
  wchar_t hold_name[64];
  _snwprintf(hold_name, 64, L"bench-hold-%lu", GetCurrentProcessId());
  const HANDLE ready = make_event(hold_name, L"ready");
  const HANDLE release = make_event(hold_name, L"release");
  if (ready == NULL || release == NULL || !SetEnvironmentVariableW(L"BENCH_HOLD", hold_name)) {
    return fail("hold events");
  }

  STARTUPINFOW startup = {.cb = sizeof startup};
  PROCESS_INFORMATION program;
  if (!CreateProcessW(argv[1], command_line, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &program)) {
    return fail("CreateProcessW");
  }
  const HANDLE ready_or_gone[] = {ready, program.hProcess};
  const DWORD woken = WaitForMultipleObjects(2, ready_or_gone, FALSE, kHoldTimeoutMs);
  PROCESS_MEMORY_COUNTERS counters = {.cb = sizeof counters};
  const BOOL have_counters = GetProcessMemoryInfo(program.hProcess, &counters, sizeof counters);
  SetEvent(release);
  WaitForSingleObject(program.hProcess, INFINITE);
  if (woken != WAIT_OBJECT_0) {
    fprintf(stderr, "bench_peak_memory: the runtime child never signalled\n");
    return 102;
  }
  if (!have_counters) {
    return fail("GetProcessMemoryInfo");
  }
  DWORD exit_code = 0;
  GetExitCodeProcess(program.hProcess, &exit_code);
  printf("peak_working_set=%zu working_set=%zu peak_pagefile=%zu pagefile=%zu\n", counters.PeakWorkingSetSize,
         counters.WorkingSetSize, counters.PeakPagefileUsage, counters.PagefileUsage);
  return (int)exit_code;
}
