// The wide-character memory functions that std::char_traits<wchar_t> calls
// (std::wstring's copies, moves, fills, comparisons and searches). msvcrt.dll does
// not export them; mingw-w64 builds them into a static library that Debian ships
// for x86 only.

#include <stddef.h>
#include <wchar.h>

wchar_t* wmemcpy(wchar_t* restrict to, const wchar_t* restrict from, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    to[i] = from[i];
  }
  return to;
}

wchar_t* wmemmove(wchar_t* to, const wchar_t* from, size_t count) {
  if (to < from) {
    for (size_t i = 0; i < count; ++i) {
      to[i] = from[i];
    }
  } else {
    for (size_t i = count; i > 0; --i) {
      to[i - 1] = from[i - 1];
    }
  }
  return to;
}

wchar_t* wmemset(wchar_t* to, wchar_t unit, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    to[i] = unit;
  }
  return to;
}

int wmemcmp(const wchar_t* one, const wchar_t* other, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (one[i] != other[i]) {
      return one[i] < other[i] ? -1 : 1;
    }
  }
  return 0;
}

wchar_t* wmemchr(const wchar_t* text, wchar_t unit, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (text[i] == unit) {
      return (wchar_t*)&text[i];
    }
  }
  return NULL;
}
