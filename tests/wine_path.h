#pragma once

// Paths that the build hands to the tests as narrow text. CMake writes them in
// UTF-8, whatever the checkout's folder names are; reading them through the ANSI
// code page (any narrow Win32 call, or widening byte by byte) would turn a folder
// such as "clone ü" into "clone Ã¼" and point at nothing.

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

// The Windows spelling of a Unix path: Wine maps the Unix root to Z:.
inline std::wstring windows_path(std::string_view unix_path) {
  const int bytes = static_cast<int>(unix_path.size());
  const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, unix_path.data(), bytes, nullptr, 0);
  std::wstring path(static_cast<std::size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, unix_path.data(), bytes, path.data(), units);
  std::replace(path.begin(), path.end(), L'/', L'\\');
  return L"Z:" + path;
}

// Text as the Linux side and the files the tests compare hold it: UTF-8.
inline std::string utf8(std::wstring_view text) {
  const int units = static_cast<int>(text.size());
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), units, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), units, bytes.data(), size, nullptr, nullptr);
  return bytes;
}
