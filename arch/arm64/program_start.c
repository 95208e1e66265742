// The start of the ARM64 test programs and tools, which begin in wmain or main:
// what the C runtime's start-up code does for them on x64, and none of what they
// do not need. Gets the wide argument vector from msvcrt.dll as that code does,
// runs the static constructors that the linker lists, and ends the process with
// the program's result. The launcher itself starts in its own main and needs none
// of it. Each entry is a file of its own, so that a program links only its own.

#include <stddef.h>

typedef void (*Constructor)(void);
// lld writes the list: a first entry of -1 or of the count, the functions, a null.
extern Constructor __CTOR_LIST__[];

// Registered destructors of static objects are never run: these programs end
// through ExitProcess, as their x64 builds do.
int atexit(void (*function)(void));
int atexit(void (*function)(void)) {
  (void)function;
  return 0;
}

// The compiler calls it at the top of main; the wmain entry calls it itself.
void __main(void);
void __main(void) {
  static int done = 0;
  if (done) {
    return;
  }
  done = 1;
  size_t count = 0;
  while (__CTOR_LIST__[count + 1] != NULL) {
    ++count;
  }
  for (size_t i = count; i >= 1; --i) {
    __CTOR_LIST__[i]();
  }
}
