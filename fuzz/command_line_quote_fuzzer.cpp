// Quoting an argument vector and splitting it again by the launcher's own rules
// gives the same vector, and each quoted form has the shape the child's command
// line promises: enclosed only for a blank, backslashes untouched where no quote
// follows them.

#include <cstddef>
#include <cstdint>
#include <string>

#include "child_process.h"
#include "fuzz_support.h"

namespace {

// A null unit separates the arguments, since a command line cannot hold one.
ArgumentList arguments_from(const std::wstring& units) {
  return units.empty() ? ArgumentList{} : split_at_nulls(units);
}

std::wstring expected_without_quote_characters(const std::wstring& argument) {
  if (argument.empty()) {
    return L"\"\"";
  }
  if (argument.find_first_of(L" \t") == std::wstring::npos) {
    return argument;
  }
  const std::size_t trailing = argument.size() - 1 - argument.find_last_not_of(L'\\');
  return L"\"" + argument + std::wstring(trailing, L'\\') + L"\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ArgumentList arguments = arguments_from(utf16_units(data, size));
  std::wstring line = L"program";
  for (const std::wstring& argument : arguments) {
    const std::wstring quoted = quote_argument(argument);
    if (argument.find(L'"') == std::wstring::npos) {
      require(quoted == expected_without_quote_characters(argument),
              "without a double quote, only blanks enclose and only trailing backslashes double",
              printable(argument) + " -> " + printable(quoted));
    }
    line += L' ';
    line += quoted;
  }
  require(launcher_arguments(line) == arguments, "quote then split gives the arguments back",
          printable(arguments) + "\nline " + printable(line) + "\nsplit " + printable(launcher_arguments(line)));
  return 0;
}
