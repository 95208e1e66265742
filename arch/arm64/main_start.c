// The entry of ARM64 programs that begin in main() (see program_start.c).

#include <windows.h>

int main(void);

void main_start(void);
void main_start(void) { ExitProcess((UINT)main()); }
