// The least any launcher can cost: start the runtime on a fixed command line, with
// the streams inherited, and wait. Run it in the installation root; the paths are
// relative to it. Built with WINDOWLESS, it is the least a windowless launcher can
// cost: a program of the GUI subsystem that gives the runtime a console without a
// window.

#include <windows.h>

#ifdef WINDOWLESS
#define FLOOR_FLAGS CREATE_NO_WINDOW
#else
#define FLOOR_FLAGS 0
#endif

int main(void) {
  wchar_t command_line[] = L"node-runtime\\node.exe dist\\index.cjs run build --verbose";
  STARTUPINFOW startup = {.cb = sizeof startup};
  PROCESS_INFORMATION child;
  if (!CreateProcessW(L"node-runtime\\node.exe", command_line, NULL, NULL, TRUE, FLOOR_FLAGS, NULL, NULL, &startup,
                      &child)) {
    return 1;
  }
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD exit_code = 1;
  GetExitCodeProcess(child.hProcess, &exit_code);
  return (int)exit_code;
}
