// Where a test program or tool ends when the C++ library fails in it (an
// allocation that cannot succeed, a length past a container's limit): the same
// routing as launcher.exe's (launcher/runtime_failures.cpp), with a line of the
// program's own instead of the launcher's failure line. On x64 the C++ library
// itself does this for them.

#include <windows.h>

#include <string_view>

#include "fatal.h"

void fatal(std::wstring_view text) {
  char line[512];
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), line, sizeof line - 1,
                                       nullptr, nullptr);
  line[size] = '\n';
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(size) + 1, &written, nullptr);
  ExitProcess(3);
}
