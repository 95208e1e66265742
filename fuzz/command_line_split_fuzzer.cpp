// Splitting any command line: the C runtime's documented rules read it the same
// way (tests/c_runtime_arguments.h, written apart from the launcher); the elements
// written again (the program name by its own rule, the arguments quoted) and split
// again stay the same; splitting never makes text (every unit of an element comes
// from a unit of the line); and the launcher's arguments are the elements after
// the program name, which is always there.

#include <cstddef>
#include <cstdint>
#include <string>

#include "c_runtime_arguments.h"
#include "child_process.h"
#include "fuzz_support.h"

namespace {

// A program name holds no quote (quotes only switch quoting in it), so enclosing
// it whole is its one spelling where it has a blank or is empty.
std::wstring program_name_spelled(const std::wstring& name) {
  return name.empty() || name.find_first_of(L" \t") != std::wstring::npos ? L"\"" + name + L"\"" : name;
}

std::wstring written_again(const ArgumentList& elements) {
  std::wstring line = program_name_spelled(elements.front());
  for (std::size_t i = 1; i < elements.size(); ++i) {
    line += L" ";
    line += quote_argument(elements[i]);
  }
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::wstring line = utf16_units(data, size);
  const ArgumentList elements = split_command_line(line);
  require(!elements.empty(), "the program name is always there", printable(line));
  require(
      elements == c_runtime::argv(line), "the C runtime's rules read the line the same",
      printable(line) + "\nelements " + printable(elements) + "\nthe C runtime's " + printable(c_runtime::argv(line)));
  require(elements.front().find(L'"') == std::wstring::npos, "a program name holds no quote", printable(line));

  std::size_t element_units = 0;
  for (const std::wstring& element : elements) {
    element_units += element.size();
  }
  require(element_units <= line.size(), "splitting makes no text", printable(line));
  // Each argument takes at least one unit that is not a blank, after a blank.
  require(elements.size() <= 1 + line.size() / 2, "no more elements than the line can hold", printable(line));

  const std::wstring requoted = written_again(elements);
  require(split_command_line(requoted) == elements, "written again, the elements split the same",
          printable(line) + "\nelements " + printable(elements) + "\nrequoted " + printable(requoted));

  const ArgumentList arguments = launcher_arguments(line);
  require(ArgumentList(elements.begin() + 1, elements.end()) == arguments,
          "the arguments are the elements after the program name", printable(line));
  return 0;
}
