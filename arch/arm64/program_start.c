// The start of the ARM64 test programs and tools, which begin in wmain: what the
// C runtime's start-up code does for them on x64, and none of what they do not
// need. Gets the wide argument vector from msvcrt.dll as that code does, runs
// the static constructors that the linker lists, and ends the process with
// wmain's result. The launcher itself starts in its own main and needs none of it.

#include <windows.h>

typedef struct {
  int new_mode;
} StartupInfo;

int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** environment, int expand_wildcards,
                   StartupInfo* startup);
int wmain(int argc, wchar_t** argv);

typedef void (*Constructor)(void);
// lld writes both lists: a first entry of -1 or of the count, the functions, a null.
extern Constructor __CTOR_LIST__[];

// Registered destructors of static objects are never run: these programs end
// through ExitProcess, as their x64 builds do.
int atexit(void (*function)(void));
int atexit(void (*function)(void)) {
  (void)function;
  return 0;
}

static void run_constructors(void) {
  size_t count = 0;
  while (__CTOR_LIST__[count + 1] != NULL) {
    ++count;
  }
  for (size_t i = count; i >= 1; --i) {
    __CTOR_LIST__[i]();
  }
}

void program_start(void);
void program_start(void) {
  int argc = 0;
  wchar_t** argv = NULL;
  wchar_t** environment = NULL;
  StartupInfo startup = {0};
  if (__wgetmainargs(&argc, &argv, &environment, 0, &startup) < 0) {
    ExitProcess(0xC0000017);  // STATUS_NO_MEMORY, as the C runtime ends then
  }
  run_constructors();
  ExitProcess((UINT)wmain(argc, argv));
}
