// Hostile input through the real launcher into the stand-in runtime: random
// argument vectors, odd and huge environments, installation roots around the
// system's path limit, and a command line of the launcher's own at the system's
// limit. The child gets exactly what it was given, or the launcher says why
// in its one failure line and exits with 1; nothing is cut or dropped silently.

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "installation.h"

namespace e2e {
namespace {

// --- Helpers ------------------------------------------------------------------------

// The system's limit for a command line, in units without the terminating null.
constexpr std::size_t kLongestCommandLine = 32766;

// How the child's command line must spell one element: enclosed only for a space
// or a tab; backslashes doubled where a quote follows them (an escaped quote or
// the closing one), copied as they are everywhere else.
std::wstring quoted_by_rule(std::wstring_view element) {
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

// Readable in a failure message whatever the units are: C-style escapes for
// quotes, backslashes and controls, \uXXXX beyond ASCII (each surrogate alone).
std::string escaped(std::wstring_view text) {
  std::string out = "\"";
  for (const wchar_t c : text) {
    if (c == L'"' || c == L'\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == L'\t') {
      out += "\\t";
    } else if (c == L'\n') {
      out += "\\n";
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char unit[8];
      std::snprintf(unit, sizeof unit, "\\u%04X", static_cast<unsigned>(c));
      out += unit;
    }
  }
  return out + "\"";
}

std::string escaped(const Strings& list) {
  std::string out = "{";
  for (std::size_t i = 0; i < list.size(); ++i) {
    out += (i == 0 ? "" : ", ") + escaped(list[i]);
  }
  return out + "}";
}

std::uint64_t setting(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 0) : fallback;
}

// --- Random argument vectors -----------------------------------------------------------

constexpr std::uint64_t kDefaultSeed = 0xE2E0'0006;
// Each vector costs one launcher run (0.1 to 0.3 s under Wine); the shards let ctest
// run them side by side.
constexpr std::uint64_t kDefaultVectors = 300;
constexpr int kShards = 4;
// Launcher runs a failing vector may spend on getting smaller.
constexpr int kShrinkBudget = 80;
// Now and then (about one start in a thousand or two, here) Wine's CreateProcessW
// fails with ERROR_INTERNAL_ERROR: the new process died while starting. The
// launcher then does right to give its failure line, but the vector is not
// checked yet, so it is run again, this many times in all; each such start is
// counted and printed.
constexpr int kAttempts = 3;

using Random = std::mt19937_64;

// One generator per vector, so that any vector can be made again from the seed
// and its index alone.
Random random_for(std::uint64_t seed, std::uint64_t index) {
  std::seed_seq sequence{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                         static_cast<std::uint32_t>(index), static_cast<std::uint32_t>(index >> 32)};
  return Random(sequence);
}

std::size_t below(Random& random, std::size_t bound) { return static_cast<std::size_t>(random() % bound); }

bool one_in(Random& random, std::size_t odds) { return below(random, odds) == 0; }

// Arguments made of what quoting has to get right: blanks, quotes, runs of
// backslashes (before quotes and at the end), empty arguments, units beyond the
// BMP, unpaired surrogates, units that only look like blanks, and now and then a
// long one.
void append_piece(Random& random, std::wstring& text) {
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

std::wstring random_argument(Random& random) {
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

Strings random_vector(Random& random) {
  Strings arguments(below(random, 9));
  for (std::wstring& argument : arguments) {
    argument = random_argument(random);
  }
  return arguments;
}

// Writes one element so that the launcher's splitting rules read it back, in one
// of the many spellings those rules allow: stretches in and out of quotes at
// random, a literal quote escaped with a backslash or, inside quotes, doubled
// (which also ends the quotes). Backslashes are held back until it is known
// whether a quote follows them. An open quote may be left open only at the very
// end of the line.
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
        quoted_ = false;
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

std::wstring random_blanks(Random& random, std::size_t at_least) {
  std::wstring blanks;
  for (std::size_t n = at_least + below(random, 3); n > 0; --n) {
    blanks += one_in(random, 3) ? L'\t' : L' ';
  }
  return blanks;
}

// The launcher's whole command line: a program name (which the launcher drops,
// however it is spelled), then the arguments, with blanks of every kind between.
std::wstring launcher_line(Random& random, const Strings& arguments) {
  static const Strings kProgramNames = {L"tool.exe", L"C:\\Program Files\\tool.exe", L"a\"b c\\\"d", L"\\\\srv\\x\\"};
  std::wstring line = random_blanks(random, 0);
  ElementWriter(random, line).write(kProgramNames[below(random, kProgramNames.size())], arguments.empty());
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

// What went wrong with one vector, for the failure message; nothing when the
// child got it exactly.
using Mismatch = std::optional<std::string>;

class RandomArguments : public Installation, public testing::WithParamInterface<int> {
protected:
  [[nodiscard]] std::wstring expected_child_line(const Strings& arguments) const {
    std::wstring line = quoted_by_rule(runtime_) + L" " + quoted_by_rule(entry_);
    for (const std::wstring& argument : arguments) {
      line += L" " + quoted_by_rule(argument);
    }
    return line;
  }

  [[nodiscard]] bool fits_the_limit(const Strings& arguments, Random encoding) const {
    return launcher_line(encoding, arguments).size() <= kLongestCommandLine &&
           expected_child_line(arguments).size() <= kLongestCommandLine;
  }

  // Wine's start-up failure (see kAttempts), of the launcher or of its child.
  [[nodiscard]] bool refused_by_the_system(const Outcome& outcome) const {
    const std::wstring refusal = L"tavrin launcher: fork/exec " + runtime_ + L": " + message_text(ERROR_INTERNAL_ERROR);
    return outcome.start_error == ERROR_INTERNAL_ERROR ||
           (outcome.start_error == 0 && !outcome.report && outcome.exit_code == 1 &&
            outcome.stderr_bytes == utf8(refusal + L"\n"));
  }

  // One launcher run, or up to kAttempts while the system refuses to start a
  // process. `encoding` picks the spelling of the launcher's line, so a shrunk
  // vector is spelled as reproducibly as the original.
  [[nodiscard]] Mismatch check(const Strings& arguments, Random encoding) {
    const std::wstring line = launcher_line(encoding, arguments);
    Outcome outcome;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
      outcome = run({.command_line = line, .may_be_refused = true});
      if (!refused_by_the_system(outcome)) {
        break;
      }
      ++refused_starts_;
    }
    Strings argv = {runtime_, entry_};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string problems;
    if (outcome.start_error != 0) {
      problems += "  the launcher could not be started: error " + std::to_string(outcome.start_error) + "\n";
    }
    if (outcome.exit_code != 0) {
      problems += "  exit code " + utf8(hex(outcome.exit_code)) + ", standard error " + outcome.stderr_bytes + "\n";
    }
    if (!outcome.report) {
      problems += "  no report from the child\n";
    } else {
      if (outcome.report->argv != argv) {
        problems += "  child's argv " + escaped(outcome.report->argv) + "\n";
      }
      if (outcome.report->command_line != expected_child_line(arguments)) {
        problems += "  child's command line " + escaped(outcome.report->command_line) + "\n  expected " +
                    escaped(expected_child_line(arguments)) + "\n";
      }
    }
    if (problems.empty()) {
      return std::nullopt;
    }
    return "vector " + escaped(arguments) + "\n  launcher's command line " + escaped(line) + "\n" + problems;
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

  std::uint64_t refused_starts_ = 0;
};

TEST_P(RandomArguments, ReachTheChildExactly) {
  const std::uint64_t seed = setting("E2E_ARGV_SEED", kDefaultSeed);
  const std::uint64_t vectors = setting("E2E_ARGV_VECTORS", kDefaultVectors);
  const auto shard = static_cast<std::uint64_t>(GetParam());
  const auto started = std::chrono::steady_clock::now();
  std::uint64_t checked = 0;
  std::uint64_t mismatches = 0;
  for (std::uint64_t index = shard; index < vectors; index += kShards) {
    Random random = random_for(seed, index);
    Strings arguments = random_vector(random);
    const Random encoding = random;
    while (!fits_the_limit(arguments, encoding)) {
      arguments.pop_back();  // the limit has tests of its own
    }
    ++checked;
    if (const Mismatch mismatch = check(arguments, encoding)) {
      ++mismatches;
      ADD_FAILURE() << "seed " << seed << ", vector " << index << " (E2E_ARGV_SEED=" << seed
                    << " E2E_ARGV_VECTORS=" << index + 1 << " replays it)\n"
                    << *mismatch;
      if (mismatches == 1) {
        const Strings smaller = shrink(arguments, encoding);
        const Mismatch again = check(smaller, encoding);
        ADD_FAILURE() << "shrunk to " << (again ? *again : escaped(smaller) + " (passes on a second run)");
      }
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf(
      "seed %llu, shard %llu of %d: %llu vectors checked, %llu mismatches, %llu starts refused by the system "
      "and run again, %.1f s\n",
      static_cast<unsigned long long>(seed), static_cast<unsigned long long>(shard), kShards,
      static_cast<unsigned long long>(checked), static_cast<unsigned long long>(mismatches),
      static_cast<unsigned long long>(refused_starts_), seconds);
  RecordProperty("seed", std::to_string(seed));
  RecordProperty("vectors_checked", std::to_string(checked));
  RecordProperty("mismatches", std::to_string(mismatches));
  RecordProperty("refused_starts", std::to_string(refused_starts_));
}

INSTANTIATE_TEST_SUITE_P(Shard, RandomArguments, testing::Range(0, kShards));

// Where two long lists part, for a message that stays short: the first entry that
// differs, from a little before the first unit that differs.
std::string first_difference(const Strings& actual, const Strings& expected) {
  for (std::size_t i = 0; i < actual.size() && i < expected.size(); ++i) {
    const std::wstring_view got = actual[i];
    const std::wstring_view wanted = expected[i];
    if (got != wanted) {
      std::size_t at = 0;
      while (at < got.size() && at < wanted.size() && got[at] == wanted[at]) {
        ++at;
      }
      const std::size_t from = at < 20 ? 0 : at - 20;
      return "entry " + std::to_string(i) + " differs at unit " + std::to_string(at) + ": " +
             std::to_string(got.size()) + " units, ..." + escaped(got.substr(from, 60)) + "..., expected " +
             std::to_string(wanted.size()) + " units, ..." + escaped(wanted.substr(from, 60)) + "...";
    }
  }
  if (actual.size() != expected.size()) {
    return std::to_string(actual.size()) + " entries, expected " + std::to_string(expected.size());
  }
  return {};
}

// --- Hostile environments ---------------------------------------------------------------

// An empty entry cannot be given: in a block it is the end of the block, so the
// entries after it would never reach the launcher (run() refuses to write one).
// That the launcher drops empty entries is left to the unit tests.

struct HostileEnvironmentCase {
  const char* name;
  std::function<Strings()> given;     // after the control entries; "{root}" stands for the installation root
  std::function<Strings()> expected;  // the child's whole environment after the control entries
};

class HostileEnvironment : public Installation, public testing::WithParamInterface<HostileEnvironmentCase> {};

TEST_P(HostileEnvironment, ReachesTheChildExactly) {
  const Strings given = GetParam().given();
  // Control: started straight from here, the stand-in sees the given entries as they
  // are, so every difference below is the launcher's doing.
  const Outcome control = run({.environment = given, .application = runtime_});
  ASSERT_TRUE(control.report);
  ASSERT_EQ(first_difference(control.report->environment, environment_with_controls(given)), "")
      << "the system changed them already";

  const Outcome outcome = run({.command_line = L"tool.exe a", .environment = given});
  EXPECT_EQ(outcome.exit_code, 0U);
  EXPECT_EQ(outcome.stderr_bytes, "");
  ASSERT_TRUE(outcome.report);
  EXPECT_EQ(first_difference(outcome.report->environment, environment_with_controls(GetParam().expected())), "");
  EXPECT_THAT(outcome.report->argv, ElementsAreArray(Strings{runtime_, entry_, L"a"}));
}

Strings numbered_entries(std::size_t count) {
  Strings entries;
  for (std::size_t i = 0; i < count; ++i) {
    const std::wstring number = std::to_wstring(i);
    entries.push_back(L"V" + std::wstring(5 - number.size(), L'0') + number + L"=value \u00FC\U0001F600 " + number);
  }
  return entries;
}

Strings and_dist_dir(Strings entries) {
  entries.push_back(L"DAXO_DIST_DIR={root}");
  return entries;
}

// Long values of every kind of unit: pairs beyond the BMP, unpaired surrogates,
// a '=' and '{', so that cutting, splitting at a unit or re-encoding would show.
std::wstring long_value(std::size_t units, wchar_t filler) {
  std::wstring value;
  for (std::size_t i = 0; value.size() < units; ++i) {
    const std::wstring_view piece = i % 5 == 0 ? L"\U0001F600" : i % 7 == 0 ? L"\xDC00" : i % 11 == 0 ? L"=" : L"";
    value += piece.empty() || value.size() + piece.size() > units ? std::wstring(1, filler) : std::wstring(piece);
  }
  return value;
}

const Strings kNoEqualsSign = {L"NOEQUALS", L"A=1", L"also no equals sign", L"A", L"a"};
const Strings kEqualsLed = {L"=C:=C:\\x", L"=", L"==", L"==x", L"=A=1", L"B=2", L"=a=2", L"=ExitCode=00000001"};
const Strings kEmptyValues = {L"A=", L"B==", L"C=a=b=c", L"D= ", L"a=last"};
const Strings kNonAsciiNames = {L"\u00DCBER=1",
                                L"\u03A3\u038A\u0393\u039C\u0391=1",
                                L"\u0414\u041E\u041C=1",
                                L"stra\u00DFe=1",
                                L"\u00FCber=2",
                                L"\u03C3\u03AF\u03B3\u03BC\u03B1=2",
                                L"STRASSE=2",
                                L"\u0434\u043E\u043C=2",
                                L"\U0001F600=smile",
                                L"\xD800=lone high",
                                L"x\xDC00=lone low",
                                L"\u65E5\u672C=\u8A9E"};

INSTANTIATE_TEST_SUITE_P(
    Table, HostileEnvironment,
    testing::Values(
        // No name, so nothing to replace: each stays, in its place.
        HostileEnvironmentCase{"EntriesWithoutEqualsSign", [] { return kNoEqualsSign; },
                               [] { return and_dist_dir(kNoEqualsSign); }},
        // The name runs to the second '=': "=" twice and "=A" twice, the last one kept.
        HostileEnvironmentCase{
            "EqualsLedNames", [] { return kEqualsLed; },
            [] {
              return and_dist_dir({L"=C:=C:\\x", L"=", L"==x", L"B=2", L"=a=2", L"=ExitCode=00000001"});
            }},
        HostileEnvironmentCase{"EmptyValuesAndEqualsInValues", [] { return kEmptyValues; },
                               [] {
                                 return and_dist_dir({L"B==", L"C=a=b=c", L"D= ", L"a=last"});
                               }},
        // Letter case beyond ASCII counts too, as the system compares names; sharp s
        // has no single upper-case letter, so "STRASSE" is another name.
        HostileEnvironmentCase{"NonAsciiNames", [] { return kNonAsciiNames; },
                               [] {
                                 return and_dist_dir({L"stra\u00DFe=1", L"\u00FCber=2",
                                                      L"\u03C3\u03AF\u03B3\u03BC\u03B1=2", L"STRASSE=2",
                                                      L"\u0434\u043E\u043C=2", L"\U0001F600=smile", L"\xD800=lone high",
                                                      L"x\xDC00=lone low", L"\u65E5\u672C=\u8A9E"});
                               }},
        HostileEnvironmentCase{"TenThousandEntries", [] { return numbered_entries(10000); },
                               [] { return and_dist_dir(numbered_entries(10000)); }},
        // 32,767 units is as long as the system lets a variable be set; a block may hold longer.
        HostileEnvironmentCase{
            "ValuesOfTheLongestVariableAndBeyond",
            [] {
              return Strings{L"LONG=" + long_value(32767, L'x'), L"A=1", L"LONGER=" + long_value(100000, L'y')};
            },
            [] {
              return and_dist_dir({L"LONG=" + long_value(32767, L'x'), L"A=1", L"LONGER=" + long_value(100000, L'y')});
            }},
        // The variables the launcher sets, given long and in the wrong case: replaced whole.
        HostileEnvironmentCase{"LongDistDirIsReplaced",
                               [] {
                                 return Strings{L"daxo_dist_dir=" + long_value(32767, L'z'), L"A=1"};
                               },
                               [] { return and_dist_dir({L"A=1"}); }}),
    [](const testing::TestParamInfo<HostileEnvironmentCase>& info) { return info.param.name; });

// --- Installation roots around the path limit ---------------------------------------------

class LongRoot : public Installation, public testing::WithParamInterface<std::size_t> {
protected:
  // Nested directories of at most 100 units, so that the root has exactly the length asked for.
  std::wstring directory_name() const override {
    std::size_t remaining = GetParam() - base_.wstring().size() - 1;
    std::wstring name;
    for (wchar_t letter = L'a'; remaining > 100; ++letter) {
      name += std::wstring(99, letter) + L"\\";
      remaining -= 100;
    }
    return name + std::wstring(remaining, L'z');
  }
};

// Whether a program can be started at such a path is the system's to say (Wine,
// like Windows without long paths enabled, stops at 260 units). The driver asks
// first, with the launcher's manifest and in a process of its own: Wine's reason
// changes after a process's second refused attempt (2, then 123), and the launcher
// makes one. Where the system starts it, the child gets the exact arguments and
// root; where it does not, the failure line names the whole runtime path and the
// system's reason.
TEST_P(LongRoot, StartsTheChildWhereTheSystemCan) {
  ASSERT_EQ(root_.size(), GetParam());
  const Outcome asked =
      run({.command_line = L"e2e_driver.exe create-process \"" + runtime_ + L"\"", .application = kBuiltDriver});
  ASSERT_EQ(asked.exit_code, 0U) << asked.stdout_bytes;
  const auto error = static_cast<DWORD>(std::strtoul(asked.stdout_bytes.c_str(), nullptr, 10));
  std::printf("root of %zu units, runtime path of %zu: %s\n", root_.size(), runtime_.size(),
              error == 0 ? "the system starts it" : ("the system refuses it, error " + std::to_string(error)).c_str());

  const Outcome outcome = run({.command_line = L"tool.exe \"a b\" c"});
  if (error == 0) {
    EXPECT_EQ(outcome.exit_code, 0U);
    ASSERT_TRUE(outcome.report) << outcome.stderr_bytes;
    EXPECT_THAT(outcome.report->argv, ElementsAreArray(Strings{runtime_, entry_, L"a b", L"c"}));
    ASSERT_FALSE(outcome.report->environment.empty());
    EXPECT_EQ(outcome.report->environment.back(), L"DAXO_DIST_DIR=" + root_);
    EXPECT_EQ(outcome.stderr_bytes, "");
  } else {
    EXPECT_EQ(outcome.exit_code, 1U);
    EXPECT_FALSE(outcome.report) << "the child was started";
    EXPECT_EQ(outcome.stderr_bytes,
              utf8(L"tavrin launcher: fork/exec " + runtime_ + L": " + message_text(error) + L"\n"));
  }
  EXPECT_EQ(outcome.stdout_bytes, "");
}

// Around MAX_PATH (260, null included) for the runtime's path (the root plus 22
// units) and for the launcher's own (the root plus 9). Deeper roots are started
// from Linux (long_root_start.sh): a program here could not start the launcher there.
INSTANTIATE_TEST_SUITE_P(Lengths, LongRoot, testing::Values(236, 237, 238, 250),
                         [](const testing::TestParamInfo<std::size_t>& info) { return std::to_string(info.param); });

// --- The launcher's own command line at the system's limit -------------------------------

TEST_F(Installation, OwnCommandLineAtTheLimitIsReadToTheEnd) {
  // Each argument quoted ("12" for 12), so that the child's line, which needs no
  // quotes, stays within the limit.
  std::wstring line = L"tool.exe";
  Strings arguments;
  while (line.size() + 16 <= kLongestCommandLine) {
    arguments.push_back(std::to_wstring(arguments.size()));
    line += L" \"" + arguments.back() + L"\"";
  }
  arguments.push_back(L"last" + std::wstring(kLongestCommandLine - line.size() - 7, L'!'));
  line += L" \"" + arguments.back() + L"\"";
  ASSERT_EQ(line.size(), kLongestCommandLine);

  std::wstring tail;
  for (const std::wstring& argument : arguments) {
    tail += (tail.empty() ? L"" : L" ") + argument;
  }
  Strings argv = {runtime_, entry_};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const Outcome outcome = run({.command_line = line});
  EXPECT_EQ(outcome.exit_code, 0U);
  ASSERT_TRUE(outcome.report) << outcome.stderr_bytes;
  // Thousands of arguments: only where they part.
  EXPECT_EQ(first_difference({outcome.report->command_line}, {child_command_line(tail)}), "");
  EXPECT_EQ(first_difference(outcome.report->argv, argv), "");
}

TEST_F(Installation, OwnCommandLineAtTheLimitTooLongForTheChildIsRefused) {
  const std::wstring argument(kLongestCommandLine - 9, L'x');
  const Outcome outcome = run({.command_line = L"tool.exe " + argument});
  EXPECT_EQ(outcome.exit_code, 1U);
  EXPECT_FALSE(outcome.report) << "the child was started";
  EXPECT_EQ(outcome.stderr_bytes,
            utf8(L"tavrin launcher: fork/exec " + runtime_ + L": " + message_text(ERROR_FILENAME_EXCED_RANGE) + L"\n"));
}

}  // namespace
}  // namespace e2e
