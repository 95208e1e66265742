// Differential tests of command lines. Random argument vectors, quoted by the
// launcher after a plain program name, must read back unchanged through the C
// runtime's documented rules (what the application reads), the launcher's own
// splitter and the system's CommandLineToArgvW (whose older reading of a doubled
// quote inside quotes never matters here: the quoting never writes one). Random
// raw command lines must be split by the launcher as by the C runtime's rules.
// The vectors come from a seed (LAUNCHER_DIFFERENTIAL_SEED overrides the fixed
// one, LAUNCHER_DIFFERENTIAL_VECTORS the count), so any failure can be replayed.

#include <windows.h>

#include <shellapi.h>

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

#include "c_runtime_arguments.h"
#include "child_process.h"

namespace {

constexpr std::uint64_t kDefaultSeed = 0x5EED'0006;
constexpr std::uint64_t kDefaultVectors = 100'000;
constexpr std::wstring_view kProgram = L"program";

std::uint64_t setting(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 0) : fallback;
}

// Arguments built from the pieces that quoting has to get right: blanks, quotes,
// runs of backslashes (before a quote and at the end), empty arguments, units
// beyond the BMP, unpaired surrogates, other control and space characters, and
// now and then one several thousand units long.
class VectorSource {
public:
  explicit VectorSource(std::uint64_t seed) : random_(seed) {}

  ArgumentList next() {
    ArgumentList arguments(below(9));
    for (std::wstring& argument : arguments) {
      argument = next_argument();
    }
    return arguments;
  }

private:
  std::size_t below(std::size_t bound) { return static_cast<std::size_t>(random_() % bound); }

  std::wstring next_argument() {
    const std::size_t kind = below(1000);
    if (kind < 80) {
      return {};
    }
    std::wstring text;
    for (std::size_t pieces = kind < 82 ? 1000 + below(2000) : 1 + below(8); pieces > 0; --pieces) {
      append_piece(text);
    }
    if (below(4) == 0) {
      text.append(1 + below(4), L'\\');
    }
    return text;
  }

  void append_piece(std::wstring& text) {
    // Not blanks to the launcher, whatever they look like.
    static constexpr wchar_t kOtherUnits[] = {L'\n',     L'\r',     L'\v',     L'\x01',   L'\x7F',  L'\x00A0',
                                              L'\x3000', L'\x00FC', L'\x4E2D', L'\xFEFF', L'\xFFFD'};
    switch (below(10)) {
      case 0:
        text += L' ';
        break;
      case 1:
        text += L'\t';
        break;
      case 2:
        text += L'"';
        break;
      case 3:
        text.append(1 + below(4), L'\\');
        break;
      case 4:
        text.append(below(5), L'\\');
        text += L'"';
        break;
      case 5:
        text += kOtherUnits[below(std::size(kOtherUnits))];
        break;
      case 6: {
        const std::uint32_t offset = static_cast<std::uint32_t>(below(0x100000));
        text += static_cast<wchar_t>(0xD800 + (offset >> 10));
        text += static_cast<wchar_t>(0xDC00 + (offset & 0x3FF));
        break;
      }
      case 7:
        text += static_cast<wchar_t>(0xD800 + below(0x800));  // high or low, alone
        break;
      default:
        for (std::size_t n = 1 + below(6); n > 0; --n) {
          static constexpr std::wstring_view kPlain = L"abcXYZ019-_=.,:;/!?*%&'()[]{}<>|^~$#@";
          text += kPlain[below(kPlain.size())];
        }
        break;
    }
  }

  std::mt19937_64 random_;
};

using Quote = std::function<std::wstring(std::wstring_view)>;
// Every element of a command line, the program name included; nothing on failure.
using Reader = std::function<std::optional<ArgumentList>(const std::wstring&)>;

std::optional<ArgumentList> read_with_splitter(const std::wstring& line) { return split_command_line(line); }

std::optional<ArgumentList> read_with_c_runtime(const std::wstring& line) { return c_runtime::argv(line); }

std::optional<ArgumentList> read_with_system(const std::wstring& line) {
  int count = 0;
  wchar_t** const elements = CommandLineToArgvW(line.c_str(), &count);
  if (elements == nullptr) {
    return std::nullopt;
  }
  ArgumentList read(elements, elements + count);
  LocalFree(elements);
  return read;
}

std::wstring command_line(const ArgumentList& arguments, const Quote& quote) {
  std::wstring line(kProgram);
  for (const std::wstring& argument : arguments) {
    line += L' ';
    line += quote(argument);
  }
  return line;
}

bool reads_back(const ArgumentList& arguments, const Quote& quote, const Reader& read) {
  ArgumentList expected{std::wstring(kProgram)};
  expected.insert(expected.end(), arguments.begin(), arguments.end());
  return read(command_line(arguments, quote)) == expected;
}

// Drops arguments, then cuts stretches out of each argument (halves first, single
// units last), for as long as the vector still fails.
ArgumentList shrink(ArgumentList failing, const std::function<bool(const ArgumentList&)>& fails) {
  for (std::size_t i = 0; i < failing.size();) {
    ArgumentList fewer = failing;
    fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(i));
    if (fails(fewer)) {
      failing = std::move(fewer);
    } else {
      ++i;
    }
  }
  for (bool shortened = true; shortened;) {
    shortened = false;
    for (std::size_t i = 0; i < failing.size(); ++i) {
      for (std::size_t stretch = failing[i].size(); stretch > 0; stretch /= 2) {
        for (std::size_t at = 0; at + stretch <= failing[i].size();) {
          ArgumentList shorter = failing;
          shorter[i].erase(at, stretch);
          if (fails(shorter)) {
            failing = std::move(shorter);
            shortened = true;
          } else {
            at += stretch;
          }
        }
      }
    }
  }
  return failing;
}

struct Outcome {
  std::uint64_t checked = 0;
  std::uint64_t mismatches = 0;
  std::optional<ArgumentList> smallest_failing;
};

Outcome run_vectors(std::uint64_t seed, std::uint64_t count, const Quote& quote, const Reader& read) {
  const auto fails = [&](const ArgumentList& arguments) { return !reads_back(arguments, quote, read); };
  VectorSource source(seed);
  Outcome outcome;
  for (; outcome.checked < count; ++outcome.checked) {
    const ArgumentList arguments = source.next();
    if (fails(arguments)) {
      ++outcome.mismatches;
      if (!outcome.smallest_failing) {
        outcome.smallest_failing = shrink(arguments, fails);
      }
    }
  }
  return outcome;
}

void expect_reads_back(const char* reader_name, const Reader& read) {
  const std::uint64_t seed = setting("LAUNCHER_DIFFERENTIAL_SEED", kDefaultSeed);
  const std::uint64_t count = setting("LAUNCHER_DIFFERENTIAL_VECTORS", kDefaultVectors);
  const auto start = std::chrono::steady_clock::now();
  const Outcome outcome = run_vectors(seed, count, quote_argument, read);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);

  std::printf("quote_argument then %s: %llu vectors checked, %llu mismatches (seed 0x%llX, %lld ms)\n", reader_name,
              static_cast<unsigned long long>(outcome.checked), static_cast<unsigned long long>(outcome.mismatches),
              static_cast<unsigned long long>(seed), static_cast<long long>(elapsed.count()));
  if (outcome.smallest_failing) {
    const std::wstring line = command_line(*outcome.smallest_failing, quote_argument);
    ADD_FAILURE() << outcome.mismatches << " vectors did not read back through " << reader_name << " (seed 0x"
                  << std::hex << seed << std::dec
                  << ").\nSmallest failing vector: " << testing::PrintToString(*outcome.smallest_failing)
                  << "\nCommand line: " << testing::PrintToString(line)
                  << "\nRead back: " << testing::PrintToString(read(line));
  }
}

TEST(DifferentialQuoting, ReadsBackThroughTheCRuntimesRules) {
  expect_reads_back("the C runtime's rules", read_with_c_runtime);
}

TEST(DifferentialQuoting, ReadsBackThroughTheLaunchersSplitter) {
  expect_reads_back("split_command_line", read_with_splitter);
}

TEST(DifferentialQuoting, ReadsBackThroughCommandLineToArgvW) {
  expect_reads_back("CommandLineToArgvW", read_with_system);
}

// The harness itself: a quoting that forgets to double the backslashes before
// its closing quote is caught by both readers, and shrunk to the two units that
// show the fault, a blank and a backslash.
std::wstring quote_with_single_trailing_backslashes(std::wstring_view argument) {
  std::wstring quoted = quote_argument(argument);
  if (argument.find_first_of(L" \t") != std::wstring_view::npos) {
    const std::size_t trailing = argument.size() - 1 - argument.find_last_not_of(L'\\');
    quoted.erase(quoted.size() - 1 - trailing, trailing);
  }
  return quoted;
}

TEST(DifferentialQuoting, CatchesAndShrinksAFaultyQuoting) {
  for (const Reader& read : {Reader(read_with_c_runtime), Reader(read_with_splitter), Reader(read_with_system)}) {
    const Outcome outcome = run_vectors(kDefaultSeed, 2'000, quote_with_single_trailing_backslashes, read);
    EXPECT_GT(outcome.mismatches, 0u);
    ASSERT_TRUE(outcome.smallest_failing);
    const ArgumentList& smallest = *outcome.smallest_failing;
    ASSERT_EQ(smallest.size(), 1u) << testing::PrintToString(smallest);
    ASSERT_EQ(smallest[0].size(), 2u) << testing::PrintToString(smallest);
    EXPECT_TRUE(smallest[0][0] == L' ' || smallest[0][0] == L'\t') << testing::PrintToString(smallest);
    EXPECT_EQ(smallest[0][1], L'\\');
  }
}

// Raw command lines as a caller may write them: the units that the rules act on
// (blanks, quotes alone and in runs, backslashes in runs) mixed with plain text,
// a blank first now and then.
std::wstring random_line(std::mt19937_64& random) {
  const auto below = [&random](std::size_t bound) { return static_cast<std::size_t>(random() % bound); };
  static constexpr std::wstring_view kPlain = L"ab\x00FC\xD83D\xDE00\n";
  std::wstring line;
  for (std::size_t pieces = below(24); pieces > 0; --pieces) {
    switch (below(6)) {
      case 0:
        line += below(3) == 0 ? L'\t' : L' ';
        break;
      case 1:
        line.append(1 + below(6), L'"');
        break;
      case 2:
        line.append(1 + below(5), L'\\');
        break;
      case 3:
        line.append(1 + below(4), L'\\');
        line.append(1 + below(3), L'"');
        break;
      default:
        line += kPlain[below(kPlain.size())];
        break;
    }
  }
  return line;
}

// Cuts units out of the line, one at a time, for as long as it still fails.
std::wstring shrink_line(std::wstring failing, const std::function<bool(const std::wstring&)>& fails) {
  for (std::size_t at = 0; at < failing.size();) {
    std::wstring shorter = failing;
    shorter.erase(at, 1);
    if (fails(shorter)) {
      failing = std::move(shorter);
    } else {
      ++at;
    }
  }
  return failing;
}

struct LineOutcome {
  std::uint64_t mismatches = 0;
  std::optional<std::wstring> smallest_failing;
};

// Random lines read by two readers of whole command lines.
LineOutcome compare_on_random_lines(std::uint64_t seed, std::uint64_t count, const Reader& read,
                                    const Reader& reference) {
  const auto fails = [&](const std::wstring& line) { return read(line) != reference(line); };
  std::mt19937_64 random(seed);
  LineOutcome outcome;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::wstring line = random_line(random);
    if (fails(line)) {
      ++outcome.mismatches;
      if (!outcome.smallest_failing) {
        outcome.smallest_failing = shrink_line(line, fails);
      }
    }
  }
  return outcome;
}

TEST(DifferentialSplitting, ReadsRandomLinesAsTheCRuntimeDoes) {
  const std::uint64_t seed = setting("LAUNCHER_DIFFERENTIAL_SEED", kDefaultSeed);
  const std::uint64_t count = setting("LAUNCHER_DIFFERENTIAL_VECTORS", kDefaultVectors);
  const LineOutcome outcome = compare_on_random_lines(seed, count, read_with_splitter, read_with_c_runtime);
  std::printf("split_command_line against the C runtime's rules: %llu lines checked, %llu mismatches (seed 0x%llX)\n",
              static_cast<unsigned long long>(count), static_cast<unsigned long long>(outcome.mismatches),
              static_cast<unsigned long long>(seed));
  if (outcome.smallest_failing) {
    const std::wstring& line = *outcome.smallest_failing;
    ADD_FAILURE() << outcome.mismatches
                  << " lines split otherwise than by the C runtime's rules.\nSmallest failing line: "
                  << testing::PrintToString(line)
                  << "\nsplit_command_line: " << testing::PrintToString(split_command_line(line))
                  << "\nthe C runtime's rules: " << testing::PrintToString(c_runtime::argv(line));
  }
}

// The harness itself: the lines are of the kinds that tell the rules apart, so a
// reader by the older rule (CommandLineToArgvW's, where a doubled quote inside
// quotes also ends them) differs on many, shrunk to a few units.
TEST(DifferentialSplitting, CatchesAndShrinksTheOlderRule) {
  const LineOutcome outcome = compare_on_random_lines(kDefaultSeed, 2'000, read_with_system, read_with_c_runtime);
  EXPECT_GT(outcome.mismatches, 100u);
  ASSERT_TRUE(outcome.smallest_failing);
  EXPECT_LE(outcome.smallest_failing->size(), 6u) << testing::PrintToString(*outcome.smallest_failing);
}

}  // namespace
