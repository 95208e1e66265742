#pragma once

// What the fuzz targets share: inputs read as UTF-16 code units, the way Windows
// holds text (wchar_t is 32 bits here, but every value stays below 0x10000), and
// a property check that shows the values involved before it aborts, so libFuzzer
// keeps the input as a crash artifact.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// Two bytes per unit, little-endian; an odd last byte is dropped.
inline std::wstring utf16_units(const std::uint8_t* data, std::size_t size) {
  std::wstring units;
  units.reserve(size / 2);
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    units += static_cast<wchar_t>(data[i] | (data[i + 1] << 8));
  }
  return units;
}

// The pieces between null units, empty ones included.
inline std::vector<std::wstring> split_at_nulls(std::wstring_view text) {
  std::vector<std::wstring> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(L'\0', start);
    pieces.emplace_back(text.substr(start, end == std::wstring_view::npos ? end : end - start));
    if (end == std::wstring_view::npos) {
      return pieces;
    }
    start = end + 1;
  }
}

inline bool is_blank(wchar_t c) { return c == L' ' || c == L'\t'; }

inline wchar_t ascii_upper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

// Printable ASCII as it is, every other unit as \uXXXX, the whole in brackets.
inline std::string printable(std::wstring_view text) {
  std::string out = "[";
  for (const wchar_t c : text) {
    if (c >= 0x20 && c < 0x7F && c != L'\\') {
      out += static_cast<char>(c);
    } else if (c == L'\\') {
      out += "\\\\";
    } else {
      char escaped[16];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
      out += escaped;
    }
  }
  return out + "]";
}

inline std::string printable(const std::vector<std::wstring>& list) {
  std::string out = "{";
  for (std::size_t i = 0; i < list.size(); ++i) {
    out += (i == 0 ? "" : ", ") + printable(list[i]);
  }
  return out + "}";
}

[[noreturn]] inline void property_failed(const char* property, const std::string& detail) {
  std::fprintf(stderr, "property violated: %s\n%s\n", property, detail.c_str());
  std::abort();
}

inline void require(bool holds, const char* property, const std::string& detail = {}) {
  if (!holds) {
    property_failed(property, detail);
  }
}
