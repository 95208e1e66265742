// The trivial runtime that the start-up benchmark puts in node-runtime\node.exe:
// it exits 0 at once. Two switches come through the environment, so that its
// command line stays exactly what its parent built:
//   BENCH_REPORT=<file>  writes the length of its command line and the number of
//                        entries in its environment to <file>, to show what arrived;
//   BENCH_HOLD=<name>    sets the event <name>.ready and waits for <name>.release,
//                        so that a runner can read its parent's memory while it runs.

#include <windows.h>

#include <stdio.h>
#include <wchar.h>

static size_t environment_entries(void) {
  wchar_t* const block = GetEnvironmentStringsW();
  size_t count = 0;
  for (const wchar_t* entry = block; entry != NULL && *entry != L'\0'; entry += wcslen(entry) + 1) {
    ++count;
  }
  FreeEnvironmentStringsW(block);
  return count;
}

static int report(const wchar_t* file_name) {
  FILE* const file = _wfopen(file_name, L"w");
  if (file == NULL) {
    return 2;
  }
  fprintf(file, "command_line_units=%zu environment_entries=%zu\n", wcslen(GetCommandLineW()), environment_entries());
  return fclose(file) == 0 ? 0 : 2;
}

static int hold(const wchar_t* name) {
  wchar_t event_name[MAX_PATH];
  _snwprintf(event_name, MAX_PATH, L"%ls.ready", name);
  const HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, event_name);
  _snwprintf(event_name, MAX_PATH, L"%ls.release", name);
  const HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, event_name);
  if (ready == NULL || release == NULL || !SetEvent(ready)) {
    return 3;
  }
  // A runner that died must not leave this process behind for ever.
  return WaitForSingleObject(release, 30000) == WAIT_OBJECT_0 ? 0 : 4;
}

int main(void) {
  wchar_t value[MAX_PATH];
  if (GetEnvironmentVariableW(L"BENCH_REPORT", value, MAX_PATH) - 1u < MAX_PATH - 1u) {
    return report(value);
  }
  if (GetEnvironmentVariableW(L"BENCH_HOLD", value, MAX_PATH) - 1u < MAX_PATH - 1u) {
    return hold(value);
  }
  return 0;
}
