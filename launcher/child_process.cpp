#include "child_process.h"

#include <utility>

namespace {

bool is_blank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Appends the run of backslashes that starts at `start`: before a quote each pair
// stands for one backslash and an odd one escapes the quote; elsewhere they are
// literal. Returns the index after what was read.
std::size_t append_backslash_run(std::wstring_view line, std::size_t start, std::wstring& element) {
  std::size_t end = start;
  while (end < line.size() && line[end] == L'\\') {
    ++end;
  }
  const std::size_t run = end - start;
  if (end == line.size() || line[end] != L'"') {
    element.append(run, L'\\');
    return end;
  }
  // Three backslashes before a quote give one backslash and a literal quote, and the index moves
  // past that quote; after two, the quote is left for the caller, where it toggles quoting.
  element.append(run / 2, L'\\');
  if (run % 2 == 1) {
    element += L'"';
    ++end;
  }
  return end;
}

// The program name, read as the C runtime reads it: quotes only switch quoting and
// are dropped, backslashes are literal, and the first blank outside quotes ends
// it, so a line that begins with a blank has an empty one. Returns the index
// after what was read.
std::size_t read_program_name(std::wstring_view line, std::wstring& name) {
  bool quoted = false;
  std::size_t i = 0;
  for (; i < line.size() && (quoted || !is_blank(line[i])); ++i) {
    if (line[i] == L'"') {
      quoted = !quoted;
    } else {
      name += line[i];
    }
  }
  return i;
}

}  // namespace

ArgumentList split_command_line(std::wstring_view line) {
  ArgumentList elements(1);
  std::size_t i = read_program_name(line, elements.front());
  for (;;) {
    while (i < line.size() && is_blank(line[i])) {
      ++i;
    }
    if (i == line.size()) {
      return elements;
    }
    std::wstring element;
    bool quoted = false;
    while (i < line.size() && (quoted || !is_blank(line[i]))) {
      const wchar_t c = line[i];
      if (c == L'\\') {
        i = append_backslash_run(line, i, element);
      } else if (c == L'"' && quoted && i + 1 < line.size() && line[i + 1] == L'"') {
        element += L'"';  // a doubled quote inside quotes is one, and quoting goes on
        i += 2;
      } else if (c == L'"') {
        quoted = !quoted;
        ++i;
      } else {
        element += c;
        ++i;
      }
    }
    elements.push_back(std::move(element));
  }
}

ArgumentList launcher_arguments(std::wstring_view command_line) {
  ArgumentList elements = split_command_line(command_line);
  elements.erase(elements.begin());
  return elements;
}

std::wstring quote_argument(std::wstring_view argument) {
  // Left without quotes, an empty argument would vanish between two blanks.
  if (argument.empty()) {
    return L"\"\"";
  }
  const bool enclose = argument.find_first_of(L" \t") != std::wstring_view::npos;
  if (argument.find_first_of(L"\"\\") == std::wstring_view::npos) {
    return enclose ? L"\"" + std::wstring(argument) + L"\"" : std::wstring(argument);
  }

  std::wstring quoted;
  quoted.reserve(argument.size() + 8);
  if (enclose) {
    quoted += L'"';
  }
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
    } else if (c == L'"') {
      quoted.append(backslashes + 1, L'\\');  // n before a quote become 2n+1 with the quote's own
      backslashes = 0;
    } else {
      backslashes = 0;
    }
    // Backslashes are copied as they come, so the other steps append only the extra ones.
    quoted += c;
  }
  if (enclose) {
    quoted.append(backslashes, L'\\');
    quoted += L'"';
  }
  return quoted;
}

std::wstring child_command_line(const LaunchPlan& plan, const ArgumentList& arguments) {
  std::wstring line = quote_argument(plan.runtime_path);
  line += L' ';
  line += quote_argument(plan.entry_script_path);
  for (const std::wstring& argument : arguments) {
    line += L' ';
    line += quote_argument(argument);
  }
  return line;
}

// The limit counts the terminating null, so 32766 units is the longest line that fits.
bool fits_command_line_limit(std::wstring_view command_line) { return command_line.size() < kCommandLineLimit; }

bool handles_console_event(std::uint32_t event) {
  constexpr std::uint32_t kCtrlC = 0;
  constexpr std::uint32_t kCtrlBreak = 1;
  return event == kCtrlC || event == kCtrlBreak;
}
