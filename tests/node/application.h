#pragma once

// The example application (examples/app) as the checks with the real runtime see
// it: what it prints, and the cases every architecture's checks give it. Plain
// data and functions, no test framework, so that a program built without one can
// use them too.

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utf8.h"

namespace application {

// Arguments that the runtime's own parser must read back unchanged.
const std::vector<std::wstring> kArguments = {
    L"hello",           L"two words",          L"",          L"tab\there", L"say \"hi\"", LR"(C:\dir with space\)",
    LR"(back\\"slash)", LR"(\\server\share\)", L"--version", L"-e",        L"Ünïcødé €",  L"\U0001F600",
};

// Exit codes the application is told to end with (--exit=N): a low byte of 0, and
// a system status with the high bit set.
const std::vector<std::uint32_t> kExitCodes = {256U, 0xC000013AU};

// --exit=0x... for a code.
inline std::wstring exit_argument(std::uint32_t code) {
  std::wstring argument = L"--exit=0x";
  for (int shift = 28; shift >= 0; shift -= 4) {
    argument += L"0123456789ABCDEF"[(code >> shift) & 0xF];
  }
  return argument;
}

// JSON.stringify of an array of strings, as the runtime writes it: UTF-8, with only
// quotes, backslashes and control characters escaped.
inline std::string json_array(const std::vector<std::wstring>& items) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string json = "[";
  for (const std::wstring& item : items) {
    json += json.size() > 1 ? ",\"" : "\"";
    for (const char c : utf8(item)) {
      switch (c) {
        case '"':
          json += "\\\"";
          break;
        case '\\':
          json += "\\\\";
          break;
        case '\b':
          json += "\\b";
          break;
        case '\f':
          json += "\\f";
          break;
        case '\n':
          json += "\\n";
          break;
        case '\r':
          json += "\\r";
          break;
        case '\t':
          json += "\\t";
          break;
        default:
          if (static_cast<unsigned char>(c) < 0x20) {
            json += "\\u00";
            json += kHex[(c >> 4) & 0xF];
            json += kHex[c & 0xF];
          } else {
            json += c;
          }
      }
    }
    json += '"';
  }
  return json + "]";
}

// What the windowless application (tests/node/windowless) writes to its report
// file: its arguments and its installation root, as JSON.stringify writes them.
inline std::string windowless_report(const std::vector<std::wstring>& arguments, const std::wstring& root) {
  const std::string root_array = json_array({root});
  return "{\"arguments\":" + json_array(arguments) +
         ",\"DAXO_DIST_DIR\":" + root_array.substr(1, root_array.size() - 2) + "}";
}

// The text after "NAME: " on the line of the application's output that starts so.
inline std::optional<std::string> shown_value(std::string_view output, std::string_view name) {
  const std::string prefix = std::string(name) + ": ";
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    end = end == std::string_view::npos ? output.size() : end;
    std::string_view line = output.substr(start, end - start);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    if (line.starts_with(prefix)) {
      return std::string(line.substr(prefix.size()));
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace application
