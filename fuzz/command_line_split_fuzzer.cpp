// Splitting any command line: the elements quoted again and split again stay the
// same, splitting never makes text (every unit of an element comes from a unit of
// the line), and the launcher's arguments are the elements after the first.

#include <cstddef>
#include <cstdint>
#include <string>

#include "child_process.h"
#include "fuzz_support.h"

namespace {

std::wstring joined_quoted(const ArgumentList& elements) {
  std::wstring line;
  for (const std::wstring& element : elements) {
    line += line.empty() ? L"" : L" ";
    line += quote_argument(element);
  }
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::wstring line = utf16_units(data, size);
  const ArgumentList elements = split_command_line(line);

  std::size_t element_units = 0;
  for (const std::wstring& element : elements) {
    element_units += element.size();
  }
  require(element_units <= line.size(), "splitting makes no text", printable(line));
  // Each element takes at least one unit that is not a blank, and a blank lies between two.
  require(elements.size() <= (line.size() + 1) / 2, "no more elements than the line can hold", printable(line));

  const std::wstring requoted = joined_quoted(elements);
  require(split_command_line(requoted) == elements, "quoted again, the elements split the same",
          printable(line) + "\nelements " + printable(elements) + "\nrequoted " + printable(requoted));

  const ArgumentList arguments = launcher_arguments(line);
  require(elements.empty() ? arguments.empty() : ArgumentList(elements.begin() + 1, elements.end()) == arguments,
          "the arguments are the elements after the program name", printable(line));
  return 0;
}
