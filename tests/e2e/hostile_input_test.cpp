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
#include <string>
#include <string_view>
#include <vector>

#include "installation.h"
#include "launch.h"
#include "random_arguments.h"

namespace e2e {
namespace {

// --- Helpers ------------------------------------------------------------------------

std::uint64_t setting(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 0) : fallback;
}

// --- Random argument vectors -----------------------------------------------------------

// Each vector costs one launcher run (0.1 to 0.3 s under Wine); the shards let ctest
// run them side by side.
constexpr std::uint64_t kDefaultVectors = 300;
constexpr int kShards = 4;

class RandomArguments : public Installation, public testing::WithParamInterface<int> {};

TEST_P(RandomArguments, ReachTheChildExactly) {
  const std::uint64_t seed = setting("E2E_ARGV_SEED", kDefaultArgumentSeed);
  const std::uint64_t vectors = setting("E2E_ARGV_VECTORS", kDefaultVectors);
  const auto shard = static_cast<std::uint64_t>(GetParam());
  const auto started = std::chrono::steady_clock::now();
  VectorCheck vector_check(*this);
  std::uint64_t checked = 0;
  std::uint64_t mismatches = 0;
  for (std::uint64_t index = shard; index < vectors; index += kShards) {
    const RandomVector vector = vector_check.make(seed, index);
    ++checked;
    if (const Mismatch mismatch = vector_check.check(vector.arguments, vector.encoding)) {
      ++mismatches;
      ADD_FAILURE() << "seed " << seed << ", vector " << index << " (E2E_ARGV_SEED=" << seed
                    << " E2E_ARGV_VECTORS=" << index + 1 << " replays it)\n"
                    << *mismatch;
      if (mismatches == 1) {
        const Strings smaller = vector_check.shrink(vector.arguments, vector.encoding);
        const Mismatch again = vector_check.check(smaller, vector.encoding);
        ADD_FAILURE() << "shrunk to " << (again ? *again : escaped(smaller) + " (passes on a second run)");
      }
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf(
      "seed %llu, shard %llu of %d: %llu vectors checked, %llu mismatches, %u starts refused by Wine "
      "and run again, %.1f s\n",
      static_cast<unsigned long long>(seed), static_cast<unsigned long long>(shard), kShards,
      static_cast<unsigned long long>(checked), static_cast<unsigned long long>(mismatches), start_retries(), seconds);
  RecordProperty("seed", std::to_string(seed));
  RecordProperty("vectors_checked", std::to_string(checked));
  RecordProperty("mismatches", std::to_string(mismatches));
  RecordProperty("retried_starts", std::to_string(start_retries()));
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
// entries after it would never reach the launcher (the harness fails on one).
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
  const Outcome control = run({.environment = given, .application = runtime()});
  ASSERT_TRUE(control.report);
  ASSERT_EQ(first_difference(control.report->environment, environment_with_controls(given)), "")
      << "the system changed them already";

  const Outcome outcome = run({.command_line = L"tool.exe a", .environment = given});
  EXPECT_EQ(outcome.exit_code, 0U);
  EXPECT_EQ(outcome.stderr_bytes, "");
  ASSERT_TRUE(outcome.report);
  EXPECT_EQ(first_difference(outcome.report->environment, environment_with_controls(GetParam().expected())), "");
  EXPECT_THAT(outcome.report->argv, ElementsAreArray(Strings{runtime(), entry(), L"a"}));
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
        // The name runs to the second '=': "=" twice and "=A" twice, the first one kept.
        HostileEnvironmentCase{
            "EqualsLedNames", [] { return kEqualsLed; },
            [] {
              return and_dist_dir({L"=C:=C:\\x", L"=", L"==", L"=A=1", L"B=2", L"=ExitCode=00000001"});
            }},
        HostileEnvironmentCase{"EmptyValuesAndEqualsInValues", [] { return kEmptyValues; },
                               [] {
                                 return and_dist_dir({L"A=", L"B==", L"C=a=b=c", L"D= "});
                               }},
        // Letter case beyond ASCII counts too, as the system compares names; sharp s
        // has no single upper-case letter, so "STRASSE" is another name.
        HostileEnvironmentCase{"NonAsciiNames", [] { return kNonAsciiNames; },
                               [] {
                                 return and_dist_dir({L"\u00DCBER=1", L"\u03A3\u038A\u0393\u039C\u0391=1",
                                                      L"\u0414\u041E\u041C=1", L"stra\u00DFe=1", L"STRASSE=2",
                                                      L"\U0001F600=smile", L"\xD800=lone high", L"x\xDC00=lone low",
                                                      L"\u65E5\u672C=\u8A9E"});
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
    std::size_t remaining = GetParam() - base().size() - 1;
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
// first, with the launcher's manifest and in a process of its own. Where the
// system starts it, the child gets the exact arguments and root; where it does
// not, the failure line names the whole runtime path and the system's reason.
// Wine's reason for such a path is not the driver's to foretell: the same call
// gives 2 or 123 by what the process did before it (seen with the same path in
// one program, attempt after attempt, and with builds of the launcher that differ
// only in code run before the start), so under Wine either is its reason.
TEST_P(LongRoot, StartsTheChildWhereTheSystemCan) {
  ASSERT_EQ(root().size(), GetParam());
  const Outcome asked =
      run({.command_line = L"e2e_driver.exe create-process \"" + runtime() + L"\"", .application = built_driver()});
  ASSERT_EQ(asked.exit_code, 0U) << asked.stdout_bytes;
  const auto error = static_cast<DWORD>(std::strtoul(asked.stdout_bytes.c_str(), nullptr, 10));
  std::printf("root of %zu units, runtime path of %zu: %s\n", root().size(), runtime().size(),
              error == 0 ? "the system starts it" : ("the system refuses it, error " + std::to_string(error)).c_str());

  const Outcome outcome = run({.command_line = L"tool.exe \"a b\" c"});
  if (error == 0) {
    EXPECT_EQ(outcome.exit_code, 0U);
    ASSERT_TRUE(outcome.report) << outcome.stderr_bytes;
    EXPECT_THAT(outcome.report->argv, ElementsAreArray(Strings{runtime(), entry(), L"a b", L"c"}));
    ASSERT_FALSE(outcome.report->environment.empty());
    EXPECT_EQ(outcome.report->environment.back(), L"DAXO_DIST_DIR=" + root());
    EXPECT_EQ(outcome.stderr_bytes, "");
  } else {
    EXPECT_EQ(outcome.exit_code, 1U);
    EXPECT_FALSE(outcome.report) << "the child was started";
    std::vector<std::string> lines = {failure_line(error)};
    if (under_wine()) {
      lines.push_back(failure_line(ERROR_FILE_NOT_FOUND));
      lines.push_back(failure_line(ERROR_INVALID_NAME));
    }
    EXPECT_THAT(lines, testing::Contains(outcome.stderr_bytes));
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
  const ExpectedChild expected = expected_child(tail, arguments);
  const Outcome outcome = run({.command_line = line});
  EXPECT_EQ(outcome.exit_code, 0U);
  ASSERT_TRUE(outcome.report) << outcome.stderr_bytes;
  // Thousands of arguments: only where they part.
  EXPECT_EQ(first_difference({outcome.report->command_line}, {expected.command_line}), "");
  EXPECT_EQ(first_difference(outcome.report->argv, expected.argv), "");
}

TEST_F(Installation, OwnCommandLineAtTheLimitTooLongForTheChildIsRefused) {
  const std::wstring argument(kLongestCommandLine - 9, L'x');
  const Outcome outcome = run({.command_line = L"tool.exe " + argument});
  EXPECT_EQ(outcome.exit_code, 1U);
  EXPECT_FALSE(outcome.report) << "the child was started";
  EXPECT_EQ(outcome.stderr_bytes, failure_line(ERROR_FILENAME_EXCED_RANGE));
}

}  // namespace
}  // namespace e2e
