#pragma once

// Random argument vectors through the real launcher into the stand-in runtime,
// the same for every architecture: made from a seed and an index, spelled on the
// launcher's command line in one of the many ways its splitting rules allow, and
// checked against the child's argv and its exact command line. The launcher's
// line is also read by the C runtime's documented rules (c_runtime_arguments.h),
// and the child's by Windows' own parser, CommandLineToArgvW; neither owes
// anything to the writer here or to the launcher. CommandLineToArgvW reads a
// doubled quote inside quotes by an older rule than the C runtime's, but the
// child's command line never holds one, so there both rules read the same. Like
// launch.h, it needs nothing beyond the Windows API, msvcrt.dll and header-only
// C++ (and shell32 for that parser).

#include <windows.h>

#include <shellapi.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include "c_runtime_arguments.h"
#include "launch.h"

namespace e2e {

// The system's limit for a command line, in units without the terminating null.
inline constexpr std::size_t kLongestCommandLine = 32766;

inline constexpr std::uint64_t kDefaultArgumentSeed = 0xE2E0'0006;

// How the child's command line must spell one element: enclosed only for a space
// or a tab; backslashes doubled where a quote follows them (an escaped quote or
// the closing one), copied as they are everywhere else.
inline std::wstring quoted_by_rule(std::wstring_view element) {
  if (element.empty()) {
    return L"\"\"";
  }
  const bool enclose = element.find_first_of(L" \t") != std::wstring_view::npos;
  std::wstring quoted = enclose ? L"\"" : L"";
  for (std::size_t i = 0; i < element.size();) {
    std::size_t run_end = i;
    while (run_end < element.size() && element[run_end] == L'\\') {
      ++run_end;
    }
    if (run_end > i) {
      const bool quote_follows = run_end < element.size() ? element[run_end] == L'"' : enclose;
      quoted.append((run_end - i) * (quote_follows ? 2 : 1), L'\\');
      i = run_end;
    } else {
      quoted += element[i] == L'"' ? L"\\\"" : std::wstring(1, element[i]);
      ++i;
    }
  }
  return enclose ? quoted + L"\"" : quoted;
}

// --- Vectors ------------------------------------------------------------------------------

using Random = std::mt19937_64;

// One generator per vector, so that any vector can be made again from the seed
// and its index alone.
inline Random random_for(std::uint64_t seed, std::uint64_t index) {
  std::seed_seq sequence{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                         static_cast<std::uint32_t>(index), static_cast<std::uint32_t>(index >> 32)};
  return Random(sequence);
}

inline std::size_t below(Random& random, std::size_t bound) { return static_cast<std::size_t>(random() % bound); }

inline bool one_in(Random& random, std::size_t odds) { return below(random, odds) == 0; }

// Arguments made of what quoting has to get right: blanks, quotes, runs of
// backslashes (before quotes and at the end), empty arguments, units beyond the
// BMP, unpaired surrogates, units that only look like blanks, and now and then a
// long one.
inline void append_piece(Random& random, std::wstring& text) {
  static constexpr wchar_t kLookAlikes[] = {L'\n', L'\r', L'\v', L'\x01', L'\x7F', L'\x00A0', L'\x3000', L'\xFEFF'};
  static constexpr std::wstring_view kPlain = L"abcXYZ019-_=.,:;/!?*%&'()[]{}<>|^~$#@\x00FC\x4E2D\x00E9";
  switch (below(random, 10)) {
    case 0:
      text.append(1 + below(random, 2), L' ');
      break;
    case 1:
      text += L'\t';
      break;
    case 2:
      text += L'"';
      break;
    case 3:
      text.append(1 + below(random, 5), L'\\');
      break;
    case 4:
      text.append(below(random, 5), L'\\');
      text += L'"';
      break;
    case 5:
      text += kLookAlikes[below(random, std::size(kLookAlikes))];
      break;
    case 6: {
      const auto offset = static_cast<std::uint32_t>(below(random, 0x100000));
      text += static_cast<wchar_t>(0xD800 + (offset >> 10));
      text += static_cast<wchar_t>(0xDC00 + (offset & 0x3FF));
      break;
    }
    case 7:
      text += static_cast<wchar_t>(0xD800 + below(random, 0x800));  // a high or a low one, alone
      break;
    default:
      for (std::size_t n = 1 + below(random, 6); n > 0; --n) {
        text += kPlain[below(random, kPlain.size())];
      }
      break;
  }
}

inline std::wstring random_argument(Random& random) {
  if (one_in(random, 12)) {
    return {};
  }
  std::wstring text;
  const std::size_t pieces = one_in(random, 40) ? 300 + below(random, 1500) : 1 + below(random, 8);
  for (std::size_t i = 0; i < pieces; ++i) {
    append_piece(random, text);
  }
  if (one_in(random, 4)) {
    text.append(1 + below(random, 4), L'\\');
  }
  return text;
}

inline Strings random_vector(Random& random) {
  Strings arguments(below(random, 9));
  for (std::wstring& argument : arguments) {
    argument = random_argument(random);
  }
  return arguments;
}

// --- The launcher's command line ------------------------------------------------------------

// Writes one argument so that the C runtime's rules read it back, in one of the
// many spellings those rules allow: stretches in and out of quotes at random, a
// literal quote escaped with a backslash or, inside quotes, doubled. Backslashes
// are held back until it is known whether a quote follows them. An open quote
// may be left open only at the very end of the line.
class ElementWriter {
public:
  ElementWriter(Random& random, std::wstring& line) : random_(random), line_(line) {}

  void write(std::wstring_view element, bool last_on_line) {
    if (element.empty()) {
      left_open_ = last_on_line && one_in(random_, 3);
      line_ += left_open_ ? L"\"" : L"\"\"";
      return;
    }
    quoted_ = one_in(random_, 3);
    if (quoted_) {
      line_ += L'"';
    }
    for (const wchar_t c : element) {
      if (c == L'\\') {
        ++backslashes_;
        continue;
      }
      const bool blank = c == L' ' || c == L'\t';
      if (blank ? !quoted_ : one_in(random_, 8)) {
        toggle_quotes();
      }
      if (c != L'"') {
        flush_backslashes(1);
        line_ += c;
      } else if (quoted_ && one_in(random_, 2)) {
        flush_backslashes(2);
        line_ += L"\"\"";
      } else {
        flush_backslashes(2);
        line_ += L"\\\"";
      }
    }
    left_open_ = quoted_ && last_on_line && one_in(random_, 3);
    if (left_open_) {
      flush_backslashes(1);
    } else if (quoted_) {
      toggle_quotes();
    } else {
      flush_backslashes(1);
    }
  }

  // Blanks after an open quote would belong to the element.
  [[nodiscard]] bool left_open() const { return left_open_; }

private:
  void flush_backslashes(std::size_t factor) {
    line_.append(backslashes_ * factor, L'\\');
    backslashes_ = 0;
  }

  void toggle_quotes() {
    flush_backslashes(2);
    line_ += L'"';
    quoted_ = !quoted_;
  }

  Random& random_;
  std::wstring& line_;
  std::size_t backslashes_ = 0;
  bool quoted_ = false;
  bool left_open_ = false;
};

inline std::wstring random_blanks(Random& random, std::size_t at_least) {
  std::wstring blanks;
  for (std::size_t n = at_least + below(random, 3); n > 0; --n) {
    blanks += one_in(random, 3) ? L'\t' : L' ';
  }
  return blanks;
}

// Windows' own reading of a command line.
inline Strings windows_argv(const std::wstring& command_line) {
  int count = 0;
  LPWSTR* const argv = CommandLineToArgvW(command_line.c_str(), &count);
  Strings result;
  if (argv != nullptr) {
    result.assign(argv, argv + count);
    LocalFree(argv);
  }
  return result;
}

// A program name as its own rule reads it: quotes only switch quoting, so any
// stretch may be quoted, and one with a blank must be; backslashes are literal.
inline void write_program_name(Random& random, std::wstring_view name, std::wstring& line) {
  bool quoted = false;
  for (const wchar_t c : name) {
    const bool blank = c == L' ' || c == L'\t';
    if (blank ? !quoted : one_in(random, 6)) {
      line += L'"';
      quoted = !quoted;
    }
    line += c;
  }
  if (quoted) {
    line += L'"';
  } else if (name.empty()) {
    line += L"\"\"";  // an empty program name, written as one
  }
}

// The launcher's whole command line: a program name (which the launcher drops,
// however it is spelled) or, now and then, blanks first, which leave the program
// name empty; then the arguments, with blanks of every kind between.
inline std::wstring launcher_line(Random& random, const Strings& arguments) {
  static constexpr std::wstring_view kProgramNames[] = {L"tool.exe", L"C:\\Program Files\\tool.exe", L"C:\\dir\\",
                                                        L"\\\\srv\\x\\", L""};
  std::wstring line;
  if (one_in(random, 5)) {
    line = random_blanks(random, 1);
  } else {
    write_program_name(random, kProgramNames[below(random, std::size(kProgramNames))], line);
  }
  bool left_open = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    line += random_blanks(random, 1);
    ElementWriter writer(random, line);
    writer.write(arguments[i], i + 1 == arguments.size());
    left_open = writer.left_open();
  }
  if (!left_open) {
    line += random_blanks(random, 0);
  }
  return line;
}

// --- Checking vectors in an installation ------------------------------------------------------

// One vector and the generator that spells its launcher line, so that a shrunk
// vector is spelled as reproducibly as the original.
struct RandomVector {
  Strings arguments;
  Random encoding;
};

// What went wrong with one vector, for the failure message; nothing when the
// child got it exactly.
using Mismatch = std::optional<std::string>;

class VectorCheck {
public:
  // Launcher runs a failing vector may spend on getting smaller.
  static constexpr int kShrinkBudget = 80;

  explicit VectorCheck(const TemporaryInstallation& installation) : installation_(installation) {}

  // The vector at the index of the seed's sequence, with arguments dropped from
  // its end until both command lines fit the system's limit (which has checks of its own).
  [[nodiscard]] RandomVector make(std::uint64_t seed, std::uint64_t index) const {
    Random random = random_for(seed, index);
    Strings arguments = random_vector(random);
    RandomVector vector{std::move(arguments), random};  // the generator goes on from here to spell the line
    while (!fits_the_limit(vector.arguments, vector.encoding)) {
      vector.arguments.pop_back();
    }
    return vector;
  }

  [[nodiscard]] std::wstring expected_child_line(const Strings& arguments) const {
    std::wstring line = quoted_by_rule(installation_.runtime()) + L" " + quoted_by_rule(installation_.entry());
    for (const std::wstring& argument : arguments) {
      line += L" " + quoted_by_rule(argument);
    }
    return line;
  }

  [[nodiscard]] bool fits_the_limit(const Strings& arguments, Random encoding) const {
    return launcher_line(encoding, arguments).size() <= kLongestCommandLine &&
           expected_child_line(arguments).size() <= kLongestCommandLine;
  }

  // One launcher run, run again while Wine refuses to start a process (within the
  // harness's count of retries, see may_retry_start); the launcher's command line
  // read by the C runtime's rules, the child's by Windows' parser.
  [[nodiscard]] Mismatch check(const Strings& arguments, Random encoding) {
    const std::wstring launcher = launcher_line(encoding, arguments);
    Outcome outcome;
    do {
      outcome = installation_.launch({.command_line = launcher, .may_be_refused = true});
    } while (refused_by_the_system(outcome) && may_retry_start("the launcher or its child"));
    std::string problems = problems_with(outcome, arguments);
    const Strings read_back = c_runtime::arguments(launcher);
    if (read_back != arguments) {
      problems += "  the C runtime's rules read the launcher's command line as " + escaped(read_back) + "\n";
    }
    const std::wstring child_line = expected_child_line(arguments);
    if (windows_argv(child_line) != installation_.child_argv(arguments)) {
      problems +=
          "  CommandLineToArgvW reads the expected child's command line as " + escaped(windows_argv(child_line)) + "\n";
    }
    if (problems.empty()) {
      return std::nullopt;
    }
    return "vector " + escaped(arguments) + "\n  launcher's command line " + escaped(launcher) + "\n" + problems;
  }

  // Drops arguments, then cuts stretches out of each (halves first, single units
  // last), while the vector still fails and the budget of runs lasts.
  [[nodiscard]] Strings shrink(Strings failing, const Random& encoding) {
    int budget = kShrinkBudget;
    const auto still_fails = [&](const Strings& candidate) {
      return --budget >= 0 && check(candidate, encoding).has_value();
    };
    for (std::size_t i = 0; i < failing.size() && budget > 0;) {
      Strings fewer = failing;
      fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(i));
      if (still_fails(fewer)) {
        failing = std::move(fewer);
      } else {
        ++i;
      }
    }
    for (std::size_t i = 0; i < failing.size() && budget > 0; ++i) {
      for (std::size_t stretch = failing[i].size() / 2; stretch > 0 && budget > 0; stretch /= 2) {
        for (std::size_t at = 0; at + stretch <= failing[i].size() && budget > 0;) {
          Strings shorter = failing;
          shorter[i].erase(at, stretch);
          if (still_fails(shorter)) {
            failing = std::move(shorter);
          } else {
            at += stretch;
          }
        }
      }
    }
    return failing;
  }

private:
  // Wine's start-up failure (see may_retry_start), of the launcher or of its child.
  [[nodiscard]] bool refused_by_the_system(const Outcome& outcome) const {
    return outcome.start_error == ERROR_INTERNAL_ERROR ||
           (outcome.start_error == 0 && !outcome.report && outcome.exit_code == 1 &&
            outcome.stderr_bytes == installation_.failure_line(ERROR_INTERNAL_ERROR));
  }

  [[nodiscard]] std::string problems_with(const Outcome& outcome, const Strings& arguments) const {
    std::string problems;
    for (const std::string& failure : outcome.harness_failures) {
      problems += "  " + failure + "\n";
    }
    if (outcome.start_error != 0) {
      problems += "  the launcher could not be started: error " + utf8(decimal(outcome.start_error)) + "\n";
    }
    if (outcome.exit_code != 0) {
      problems += "  exit code " + utf8(hex(outcome.exit_code)) + ", standard error " + outcome.stderr_bytes + "\n";
    }
    if (!outcome.report) {
      problems += "  no report from the child\n";
    } else {
      if (outcome.report->argv != installation_.child_argv(arguments)) {
        problems += "  child's argv " + escaped(outcome.report->argv) + "\n";
      }
      const std::wstring expected_line = expected_child_line(arguments);
      if (outcome.report->command_line != expected_line) {
        problems += "  child's command line " + escaped(outcome.report->command_line) + "\n  expected " +
                    escaped(expected_line) + "\n";
      }
    }
    return problems;
  }

  const TemporaryInstallation& installation_;
};

}  // namespace e2e
