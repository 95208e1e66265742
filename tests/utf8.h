#pragma once

// Text as the test programs write it for comparison and in their messages:
// UTF-8, never the ANSI code page, which would turn a folder such as "clone ü"
// into "clone Ã¼".

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

// The UTF-8 spelling of wide text.
inline std::string utf8(std::wstring_view text) {
  const int units = static_cast<int>(text.size());
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), units, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), units, bytes.data(), size, nullptr, nullptr);
  return bytes;
}
