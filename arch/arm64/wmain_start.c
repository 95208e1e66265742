// The entry of ARM64 programs that begin in wmain (see program_start.c): the wide
// argument vector from msvcrt.dll, as the C runtime's start-up code gets it.

#include <windows.h>

typedef struct {
  int new_mode;
} StartupInfo;

int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** environment, int expand_wildcards, StartupInfo* startup);
int wmain(int argc, wchar_t** argv);
void __main(void);

void program_start(void);
void program_start(void) {
  int argc = 0;
  wchar_t** argv = NULL;
  wchar_t** environment = NULL;
  StartupInfo startup = {0};
  if (__wgetmainargs(&argc, &argv, &environment, 0, &startup) < 0) {
    ExitProcess(0xC0000017);  // STATUS_NO_MEMORY, as the C runtime ends then
  }
  __main();
  ExitProcess((UINT)wmain(argc, argv));
}
