// C library functions that mingw-w64's headers send to its own static library
// (Debian ships it for x86 only), built on what msvcrt.dll exports: the wide
// string-to-number conversion std::wcstoull names, and the formatted printing
// behind snprintf and std::to_wstring, with C99's rules for a short buffer.

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

unsigned long long wcstoull(const wchar_t* restrict text, wchar_t** restrict end, int base) {
  return _wcstoui64(text, end, base);
}

int __mingw_vsnprintf(char* buffer, size_t size, const char* format, va_list arguments);
int __mingw_vsnprintf(char* buffer, size_t size, const char* format, va_list arguments) {
  va_list counted;
  va_copy(counted, arguments);
  const int length = _vscprintf(format, counted);
  va_end(counted);
  if (size > 0) {
    _vsnprintf(buffer, size, format, arguments);
    buffer[length >= 0 && (size_t)length < size ? (size_t)length : size - 1] = '\0';
  }
  return length;
}

int __mingw_vsnwprintf(wchar_t* buffer, size_t size, const wchar_t* format, va_list arguments);
int __mingw_vsnwprintf(wchar_t* buffer, size_t size, const wchar_t* format, va_list arguments) {
  va_list counted;
  va_copy(counted, arguments);
  const int length = _vscwprintf(format, counted);
  va_end(counted);
  if (size > 0) {
    _vsnwprintf(buffer, size, format, arguments);
    buffer[length >= 0 && (size_t)length < size ? (size_t)length : size - 1] = L'\0';
  }
  return length;
}
