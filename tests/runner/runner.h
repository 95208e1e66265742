#pragma once

// The pure part of run-tests.exe: what a test bundle's tests.txt says, what a
// test program's output and exit code mean, and how the runner words its lines.
// Nothing here calls Windows, so the tests feed it tables; runner_win.h has the
// calls.
//
// The runner is built for ARM64 too, where there is no compiled C++ library:
// only header-only parts of it here, no exceptions, no streams, no std::to_string.
// Text is UTF-8 throughout (tests.txt is); wide text exists only at the Windows
// calls.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace runner {

using Lines = std::vector<std::string>;

// --- tests.txt ---------------------------------------------------------------------

enum class Kind { gtest, program };

struct Variable {
  std::string name;
  std::string value;

  bool operator==(const Variable&) const = default;
};

// One line of tests.txt, values as written ({bundle} and {runtime} not yet replaced).
struct Entry {
  Kind kind = Kind::program;
  std::string name;
  std::string program;
  Lines arguments;
  std::string filter;  // gtest only; empty: every test of the program
  std::vector<Variable> environment;
  std::uint32_t timeout_seconds = 600;
  int line = 0;

  bool operator==(const Entry&) const = default;
};

struct TestsFile {
  std::vector<Entry> entries;
  std::string error;  // empty when the whole file was read
};

TestsFile parse_tests_file(std::string_view text);

// --- Placeholders ------------------------------------------------------------------

struct Placeholders {
  std::string bundle;                  // the bundle root, no trailing backslash
  std::optional<std::string> runtime;  // the --runtime path, when given
};

// The value with {bundle} and {runtime} replaced; {runtime} by nothing when there
// is no runtime (an entry that uses it is then skipped, never run).
std::string expand(std::string_view value, const Placeholders& placeholders);
bool uses_runtime(const Entry& entry);

// An entry made ready to run: every value expanded, the program made absolute.
Entry expanded(const Entry& entry, const Placeholders& placeholders);

inline constexpr std::string_view kNeedsRuntime = "needs the real runtime: run with --runtime PATH\\node.exe";

// --- gtest -----------------------------------------------------------------------------

// "Suite.Test" for each test that `--gtest_list_tests` lists, disabled ones left out.
Lines parse_test_listing(std::string_view output);

// --- Results ---------------------------------------------------------------------------

enum class Outcome { passed, skipped, failed };

struct Verdict {
  Outcome outcome = Outcome::failed;
  std::string reason;  // why it was skipped
  Lines details;       // why it failed: the first lines that tell

  bool operator==(const Verdict&) const = default;
};

// A gtest program run as `PROGRAM --gtest_filter=TEST`.
Verdict classify_gtest(std::string_view output, std::uint32_t exit_code, std::string_view test);
// A `program` entry's run: 0 passed, 77 skipped, anything else failed.
Verdict classify_program(std::string_view output, std::uint32_t exit_code);
// The cases that a `program` entry's run skipped, from its lines
// "skipped: CASE: REASON": a program that runs a whole group of cases in one run
// (the ARM64 suite) tells each skip that way, and each is reported and counted.
struct SkippedCase {
  std::string name;
  std::string reason;
};
std::vector<SkippedCase> skipped_cases(std::string_view output);
// A run that was ended by the runner after its time-out.
Verdict timed_out(std::string_view output, std::uint32_t timeout_seconds);

inline constexpr std::uint32_t kSkipExitCode = 77;
inline constexpr std::size_t kMostDetailLines = 20;

// --- Command line ----------------------------------------------------------------------

struct Options {
  std::optional<std::string> runtime;
  std::optional<std::string> output_dir;
  std::string filter;
  bool list = false;
  std::optional<std::uint32_t> jobs;
  bool help = false;

  bool operator==(const Options&) const = default;
};

struct ParsedOptions {
  Options options;
  std::string error;  // empty when the command line was understood
};

ParsedOptions parse_options(const Lines& arguments);
inline constexpr std::string_view kUsage =
    "usage: run-tests.exe [--runtime PATH\\node.exe] [--filter TEXT] [--list] [--jobs N] [--output-dir DIR]\n";

// The default for --jobs: one test per processor, and no more than 8 at once.
std::uint32_t default_jobs(std::uint32_t processors);
inline constexpr std::uint32_t kMostJobs = 64;  // what one wait can watch

// A test runs when its name holds the filter's text.
bool selected(std::string_view name, std::string_view filter);
// An entry whose listing failed is reported unless the filter names other tests.
bool listing_failure_selected(std::string_view entry_name, std::string_view filter);

// --- Reporting -------------------------------------------------------------------------

struct Counts {
  std::uint32_t passed = 0;
  std::uint32_t failed = 0;
  std::uint32_t skipped = 0;
};

// "1.2 s"
std::string seconds_text(std::uint64_t milliseconds);
// "PASS  NAME  (1.2 s)" and what follows it, each line ending in a line feed.
std::string result_text(std::string_view name, const Verdict& verdict, std::uint64_t milliseconds);
std::string summary_line(const Counts& counts);
void count(Counts& counts, Outcome outcome);
// 0 only when nothing failed and something passed.
int exit_code(const Counts& counts);

// What the tests' time-outs add up to, for the listings or for the tests.
struct TimeoutTotals {
  std::uint32_t count = 0;
  std::uint64_t seconds = 0;
  std::uint32_t longest = 0;

  void add(std::uint32_t timeout_seconds);
};
// How long the listings and then the tests can take, `jobs` at once, if every one
// runs to its time-out. Each starts as soon as one before it ends, so the last to
// end started once the others had used at most (sum - its own) / jobs, and the
// whole takes at most (sum + (jobs - 1) * longest) / jobs: every one in turn for
// one job at a time.
std::uint64_t worst_case_seconds(const TimeoutTotals& listings, const TimeoutTotals& tests, std::uint32_t jobs);
// "time-outs: 5 listings, 600 s in all, the longest 120 s; ...", the run's first line.
std::string timeouts_line(const TimeoutTotals& listings, const TimeoutTotals& tests, std::uint32_t jobs);

// --- Output files ----------------------------------------------------------------------

// The name of each test's file under --output-dir, in the order given: the test's
// name, with '%' and what Windows refuses in a file name (<>:"/\|?* and control
// characters) written as %XX, a device name such as CON or COM1 (which Windows
// opens whatever extension follows) with its first letter so written, cut to
// kMostOutputNameBytes, then " (2)", " (3)", ... where an earlier test has the same
// name as Windows compares them (ASCII letters without regard to case), and ".txt".
Lines output_file_names(const Lines& test_names);
inline constexpr std::size_t kMostOutputNameBytes = 200;
// A full path in the form that Windows opens whatever its length: "\\?\C:\..." or
// "\\?\UNC\server\share\...".
std::string long_form(std::string_view full_path);

// --- The pinned runtime ----------------------------------------------------------------

// The value of runtime.txt's "sha512" line, when it has one.
std::optional<std::string> pinned_sha512(std::string_view runtime_txt);
// Whether two SHA-512 digests in hex are the same; false unless both are 128 hex digits.
bool same_sha512(std::string_view a, std::string_view b);
std::string hex(const std::vector<std::uint8_t>& bytes);

// --- Text ------------------------------------------------------------------------------

std::string decimal(std::uint64_t value);
std::optional<std::uint32_t> parse_decimal(std::string_view text);
// The lines of a text, line ends (LF or CRLF) removed.
Lines split_lines(std::string_view text);

// A Windows command line whose arguments CommandLineToArgvW and the C runtime
// read back as given.
std::string quoted_argument(std::string_view argument);
std::string command_line(std::string_view program, const Lines& arguments);

// The runner's environment with the entry's variables set (names compared as
// Windows does, without regard to ASCII case), as NAME=VALUE strings.
Lines merged_environment(const Lines& inherited, const std::vector<Variable>& added);

}  // namespace runner
