#pragma once

// How the C runtime's start-up code of current Windows programs reads a command
// line into argv, written from Microsoft's documentation of it ("Parsing C
// command-line arguments") and nothing else: the tests' reference for what an
// application started directly receives, kept apart from the launcher's own
// splitter. The real runtime, which reads its command line with that C runtime,
// is checked against it on the raw-line table (tests/e2e/cases.h).
//
// The program name (argv[0]) has a rule of its own: double quotes only switch
// quoting on and off and are dropped, a space or a tab outside quotes ends it,
// and nothing else is special, backslashes included. A line that begins with a
// blank has an empty program name.
//
// Every later argument:
//   - is delimited by spaces and tabs outside quotes;
//   - a double quote switches quoting; inside quotes, a pair of double quotes is
//     one literal double quote, and quoting goes on;
//   - 2n backslashes before a double quote give n backslashes, and the quote is
//     read by the rule above; 2n+1 give n and a literal double quote;
//   - backslashes anywhere else are literal;
//   - a quoted stretch still open at the end of the line ends the last argument.
//
// Header-only, for every architecture's checks.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace c_runtime {

inline bool is_blank(wchar_t unit) { return unit == L' ' || unit == L'\t'; }

struct Reader {
  std::wstring_view line;
  std::size_t at = 0;

  [[nodiscard]] bool done() const { return at >= line.size(); }
  [[nodiscard]] wchar_t next(std::size_t ahead = 0) const {
    return at + ahead < line.size() ? line[at + ahead] : L'\0';
  }
};

inline std::wstring program_name(Reader& reader) {
  std::wstring name;
  bool inside_quotes = false;
  for (; !reader.done(); ++reader.at) {
    const wchar_t unit = reader.next();
    if (unit == L'"') {
      inside_quotes = !inside_quotes;
    } else if (is_blank(unit) && !inside_quotes) {
      break;
    } else {
      name += unit;
    }
  }
  return name;
}

// One argument, from its first unit to the blank (outside quotes) or the end that closes it.
inline std::wstring argument(Reader& reader) {
  std::wstring text;
  bool inside_quotes = false;
  while (!reader.done() && (inside_quotes || !is_blank(reader.next()))) {
    std::size_t backslashes = 0;
    while (reader.next(backslashes) == L'\\') {
      ++backslashes;
    }
    if (backslashes > 0) {
      const bool before_quote = reader.next(backslashes) == L'"';
      text.append(before_quote ? backslashes / 2 : backslashes, L'\\');
      reader.at += backslashes;
      if (before_quote && backslashes % 2 == 1) {
        text += L'"';
        ++reader.at;
      }
      continue;
    }
    if (reader.next() != L'"') {
      text += reader.next();
      ++reader.at;
    } else if (inside_quotes && reader.next(1) == L'"') {
      text += L'"';
      reader.at += 2;
    } else {
      inside_quotes = !inside_quotes;
      ++reader.at;
    }
  }
  return text;
}

// argv as the application sees it: the program name first (always there, maybe
// empty), then the arguments.
inline std::vector<std::wstring> argv(std::wstring_view line) {
  Reader reader{line};
  std::vector<std::wstring> elements{program_name(reader)};
  for (;;) {
    while (!reader.done() && is_blank(reader.next())) {
      ++reader.at;
    }
    if (reader.done()) {
      return elements;
    }
    elements.push_back(argument(reader));
  }
}

// The arguments alone: argv without the program name.
inline std::vector<std::wstring> arguments(std::wstring_view line) {
  std::vector<std::wstring> elements = argv(line);
  elements.erase(elements.begin());
  return elements;
}

}  // namespace c_runtime
