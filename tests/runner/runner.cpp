/*
 * Holds the runner's decisions as functions from text and numbers to text and values; it starts no
 * process and opens no file. Entries read from tests.txt have their placeholders filled in, a
 * gtest listing is turned into test names, and the output and exit code of a run become a Verdict,
 * which is then counted and printed. Command lines, environments and output file names are built
 * here as well. Parsers report a problem as a text, empty meaning success. uses_runtime has to see
 * an entry as written, because expanding it removes the placeholder it looks for.
 */
#include "runner.h"

#include <algorithm>
#include <cstddef>

namespace runner {

// --- Text ------------------------------------------------------------------------------

std::string decimal(std::uint64_t value) {
  // The digits come out lowest first and are reversed at the end. The loop tests after its body,
  // so 0 gives "0" and not an empty text.
  std::string text;
  do {
    text += static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  std::reverse(text.begin(), text.end());
  return text;
}

// Accepts digits alone, with no sign or spaces. Nine digits at most keep the sum within 32 bits:
// 999999999 fits, while ten digits could overflow. Leading zeros count towards the nine.
std::optional<std::uint32_t> parse_decimal(std::string_view text) {
  if (text.empty() || text.size() > 9) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

// Ends lines at LF and drops one CR before it. A final line end adds no empty line, but empty
// lines in between are kept: "a\r\n\r\nb\n" gives "a", "" and "b". parse_tests_file relies on that
// for its line numbers.
Lines split_lines(std::string_view text) {
  Lines lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    lines.emplace_back(line);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

namespace {

bool is_blank(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t'; });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

// Keeps empty fields, so two tabs in a row, or one at the end of a line, yield an empty field,
// which parse_entry then rejects. The result has at least one field, even for an empty line.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  while (true) {
    const std::size_t tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) {
      return fields;
    }
    line.remove_prefix(tab + 1);
  }
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a replacement that itself contains the
  // placeholder is not expanded again and cannot loop for ever.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_upper(x) == ascii_upper(y); });
}

}  // namespace

// --- tests.txt ---------------------------------------------------------------------

namespace {

std::string line_error(int line, std::string_view what) {
  return "tests.txt line " + decimal(static_cast<std::uint64_t>(line)) + ": " + std::string(what);
}

// Applies one OPTION field to the entry; the error's text, or nothing.
std::string apply_option(Entry& entry, std::string_view option) {
  // The split is at the first '=', so the value may hold more of them: "env=A=B=C" has the key
  // "env" and the value "A=B=C", which is split again into the name A and the value "B=C".
  const std::size_t equals = option.find('=');
  if (equals == std::string_view::npos) {
    return "option \"" + std::string(option) + "\" is not NAME=VALUE";
  }
  const std::string_view key = option.substr(0, equals);
  const std::string_view value = option.substr(equals + 1);
  if (key == "arg") {
    // Repeated arg= and env= options add up in the order written, while a repeated filter= or
    // timeout= replaces the earlier one.
    entry.arguments.emplace_back(value);
  } else if (key == "filter") {
    // Reads the kind, so parse_entry must have set it before it applies the options.
    if (entry.kind != Kind::gtest) {
      return "filter= is for gtest entries only";
    }
    entry.filter = value;
  } else if (key == "env") {
    const std::size_t name_end = value.find('=');
    if (name_end == std::string_view::npos || name_end == 0) {
      return "env= needs NAME=VALUE, got \"" + std::string(value) + "\"";
    }
    entry.environment.push_back({std::string(value.substr(0, name_end)), std::string(value.substr(name_end + 1))});
  } else if (key == "timeout") {
    const std::optional<std::uint32_t> seconds = parse_decimal(value);
    if (!seconds || *seconds == 0) {
      return "timeout= needs a whole number of seconds above 0, got \"" + std::string(value) + "\"";
    }
    entry.timeout_seconds = *seconds;
  } else {
    return "unknown option \"" + std::string(key) + "\" (arg=, filter=, env=, timeout=)";
  }
  return {};
}

// The entry on one line that is neither blank nor a comment; the error's text, or nothing.
std::string parse_entry(std::string_view line, Entry& entry) {
  const std::vector<std::string_view> fields = split_fields(line);
  if (fields.size() < 3) {
    return "needs KIND, NAME and PROGRAM separated by tabs";
  }
  if (fields[0] == "gtest") {
    entry.kind = Kind::gtest;
  } else if (fields[0] == "program") {
    entry.kind = Kind::program;
  } else {
    return "unknown kind \"" + std::string(fields[0]) + "\" (gtest or program)";
  }
  entry.name = fields[1];
  entry.program = fields[2];
  if (entry.name.empty() || entry.program.empty()) {
    return "empty NAME or PROGRAM";
  }
  // Options start at the fourth field. The first bad one ends the parse with the entry half
  // filled, so the caller must drop the entry when an error comes back.
  for (std::size_t i = 3; i < fields.size(); ++i) {
    if (std::string error = apply_option(entry, fields[i]); !error.empty()) {
      return error;
    }
  }
  return {};
}

// A program entry's name is its test's name: two would be one test reported twice.
std::string duplicate_error(const std::vector<Entry>& entries, const Entry& entry) {
  for (const Entry& earlier : entries) {
    // Entries of kind gtest may share a name, also with a program entry, since their tests are
    // reported under the entry's name followed by the test's.
    if (earlier.kind == Kind::program && entry.kind == Kind::program && earlier.name == entry.name) {
      return "the name \"" + entry.name + "\" is also on line " + decimal(static_cast<std::uint64_t>(earlier.line));
    }
  }
  return {};
}

}  // namespace

TestsFile parse_tests_file(std::string_view text) {
  constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
  // Without this, a byte order mark would stay glued to the first line, and a comment or a kind
  // there would not be recognised.
  if (text.substr(0, byte_order_mark.size()) == byte_order_mark) {
    text.remove_prefix(byte_order_mark.size());
  }
  TestsFile file;
  int number = 0;
  for (const std::string& line : split_lines(text)) {
    ++number;
    // The blank test must come first: front() on an empty view is undefined. Skipped lines have
    // already been counted, so error messages give the line an editor shows.
    if (is_blank(line) || trimmed(line).front() == '#') {
      continue;
    }
    Entry entry;
    entry.line = number;
    std::string error = parse_entry(line, entry);
    if (error.empty()) {
      error = duplicate_error(file.entries, entry);
    }
    if (!error.empty()) {
      // A file with one bad line yields no entries at all, so a caller gets either the whole list
      // or an error, not a part of the list.
      file.entries.clear();
      file.error = line_error(number, error);
      return file;
    }
    file.entries.push_back(std::move(entry));
  }
  return file;
}

// --- Placeholders ------------------------------------------------------------------

std::string expand(std::string_view value, const Placeholders& placeholders) {
  std::string text(value);
  replace_all(text, "{bundle}", placeholders.bundle);
  // Without a runtime the placeholder becomes an empty text. Such a test is meant to be decided
  // before it runs, which is what uses_runtime is for.
  replace_all(text, "{runtime}", placeholders.runtime.value_or(""));
  return text;
}

// Looks at the same fields that expanded() fills in: program, filter, arguments and both halves of
// each variable. A field added to one must be added to the other, or a test could run with an
// empty runtime path.
bool uses_runtime(const Entry& entry) {
  const auto has = [](std::string_view value) { return value.find("{runtime}") != std::string_view::npos; };
  return has(entry.program) || has(entry.filter) || std::any_of(entry.arguments.begin(), entry.arguments.end(), has) ||
         std::any_of(entry.environment.begin(), entry.environment.end(),
                     [&](const Variable& variable) { return has(variable.name) || has(variable.value); });
}

Entry expanded(const Entry& entry, const Placeholders& placeholders) {
  Entry ready = entry;
  // PROGRAM is relative to the bundle, so the folder goes in front in any case. The name is left
  // as written, and with it the name that tests are reported and filtered by.
  ready.program = placeholders.bundle + "\\" + expand(entry.program, placeholders);
  ready.filter = expand(entry.filter, placeholders);
  for (std::string& argument : ready.arguments) {
    argument = expand(argument, placeholders);
  }
  for (Variable& variable : ready.environment) {
    variable.name = expand(variable.name, placeholders);
    variable.value = expand(variable.value, placeholders);
  }
  return ready;
}

// --- gtest -----------------------------------------------------------------------------

namespace {

// As GoogleTest decides it, for the suite's name and the test's name alike.
bool disabled(std::string_view name) {
  // The second form finds the prefix behind an instantiation name, as in "Table/DISABLED_Suite".
  return name.starts_with("DISABLED_") || name.find("/DISABLED_") != std::string_view::npos;
}

// A listing line without its "  # GetParam() = ..." or "  # TypeParam = ..." note.
std::string_view without_note(std::string_view line) {
  const std::size_t note = line.find("  #");
  return note == std::string_view::npos ? line : line.substr(0, note);
}

}  // namespace

// Gives "Suite.Test" for each enabled test. A line that starts in the first column and ends in a
// dot opens a suite, and indented lines belong to it: "Alpha." followed by "  Passes" gives
// "Alpha.Passes". The notes are cut off first, since "Table/Param.  # TypeParam = int" would
// otherwise not end in a dot.
Lines parse_test_listing(std::string_view output) {
  Lines tests;
  std::string suite;
  for (const std::string& raw : split_lines(output)) {
    const std::string_view line = without_note(raw);
    if (line.starts_with("  ") && !trimmed(line).empty()) {
      const std::string_view test = trimmed(line);
      // Indented lines with no suite open are dropped, so indented text after a greeting or a
      // blank line is not mistaken for a test.
      if (!suite.empty() && !disabled(suite) && !disabled(test)) {
        tests.push_back(suite + "." + std::string(test));
      }
    } else if (!line.empty() && line.front() != ' ' && line.back() == '.') {
      suite = line.substr(0, line.size() - 1);
    } else {
      suite.clear();  // a line of something else, such as gtest_main's greeting
    }
  }
  return tests;
}

// --- Results ---------------------------------------------------------------------------

namespace {

// GoogleTest's lines that say nothing about why a test failed.
bool gtest_noise(std::string_view line) {
  return line.starts_with("Running main() from") || line.starts_with("Note: Google Test filter") ||
         line.starts_with("[==========]") || line.starts_with("[----------]") || line.starts_with("[ RUN      ]") ||
         line.starts_with("[  PASSED  ]") || line.starts_with("[  FAILED  ]") || line.ends_with(" FAILED TEST") ||
         line.ends_with(" FAILED TESTS") || is_blank(line);
}

// Keeps the first `most` lines that are not noise; a null `noise` keeps them all. When another
// line follows, whether noise or not, "..." is added, so the result can be one line longer than
// `most`.
Lines first_lines(std::string_view output, bool (*noise)(std::string_view), std::size_t most) {
  Lines kept;
  for (std::string& line : split_lines(output)) {
    if (kept.size() == most) {
      kept.emplace_back("...");
      break;
    }
    if (noise == nullptr || !noise(line)) {
      kept.push_back(std::move(line));
    }
  }
  return kept;
}

bool blank_line(std::string_view line) { return is_blank(line); }

std::string exit_code_line(std::uint32_t exit_code) {
  std::string text = "exit code " + decimal(exit_code);
  // Large codes are mostly Windows status values, which are known by their hexadecimal form:
  // 3221225477 is shown as "3221225477 (0xC0000005)". The shifts from 28 down to 0 give eight
  // digits, leading zeros included.
  if (exit_code > 0xFFFF) {
    constexpr std::string_view digits = "0123456789ABCDEF";
    std::string hex_code;
    for (int shift = 28; shift >= 0; shift -= 4) {
      hex_code += digits[(exit_code >> static_cast<unsigned>(shift)) & 0xFU];
    }
    text += " (0x" + hex_code + ")";
  }
  return text;
}

// Sets no outcome, so its callers depend on a fresh Verdict counting as failed.
Verdict failure(Lines details) {
  Verdict verdict;
  verdict.details = std::move(details);
  return verdict;
}

// The line GoogleTest ends a test with, "[       OK ] Suite.Test (5 ms)", or the
// bare form its skipped-tests list repeats.
bool result_line(std::string_view line, std::string_view marker, std::string_view test) {
  if (!line.starts_with(marker)) {
    return false;
  }
  line.remove_prefix(marker.size());
  // The name must be followed by the end of the line or by " (", or else a test called
  // "Alpha.Pass" would take the result line of "Alpha.Passes".
  return line.starts_with(test) && (line.size() == test.size() || line.substr(test.size()).starts_with(" ("));
}

// The message of a GTEST_SKIP(): the lines after "FILE(LINE): Skipped" up to the
// test's result line.
std::string skip_reason(const Lines& lines, std::string_view test) {
  std::string reason;
  bool in_message = false;
  for (const std::string& line : lines) {
    if (result_line(line, "[  SKIPPED ] ", test)) {
      break;
    }
    // Message lines are joined with single spaces: "no display here" and "nor there" become "no
    // display here nor there".
    if (in_message && !is_blank(line)) {
      reason += (reason.empty() ? "" : " ") + std::string(trimmed(line));
    }
    // Set after the line has been looked at, so the "FILE(LINE): Skipped" line does not become
    // part of the reason itself.
    in_message = in_message || line.ends_with(": Skipped");
  }
  return reason.empty() ? "skipped without a reason" : reason;
}

}  // namespace

// A pass needs two proofs, exit code 0 and the test's own OK line. A program that exits in the
// middle of a test with code 0 therefore fails, and so does one that prints OK and then crashes on
// its way out.
Verdict classify_gtest(std::string_view output, std::uint32_t exit_code, std::string_view test) {
  const Lines lines = split_lines(output);
  const auto has = [&](std::string_view marker) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return result_line(line, marker, test); });
  };
  // Asked before the OK line, so a test that has both lines counts as skipped.
  if (exit_code == 0 && has("[  SKIPPED ] ")) {
    return {Outcome::skipped, skip_reason(lines, test), {}};
  }
  if (exit_code == 0 && has("[       OK ] ")) {
    return {Outcome::passed, {}, {}};
  }
  Lines details = first_lines(output, gtest_noise, kMostDetailLines);
  if (exit_code == 0) {
    // The details would otherwise end without a cause, as the exit code alone looks like success.
    details.push_back("exit code 0, but no line \"[       OK ] " + std::string(test) + "\"");
  } else {
    details.push_back(exit_code_line(exit_code));
  }
  return failure(std::move(details));
}

// Finds the cases that a program running a whole group left out. "skipped: Group/Two: cannot here"
// gives the case "Group/Two" with the reason "cannot here". The split is at the first ": ", so a
// reason may contain more of them, but a case name may not.
std::vector<SkippedCase> skipped_cases(std::string_view output) {
  constexpr std::string_view marker = "skipped: ";
  constexpr std::string_view separator = ": ";
  std::vector<SkippedCase> cases;
  for (const std::string& line : split_lines(output)) {
    if (!line.starts_with(marker)) {
      continue;
    }
    const std::string text = line.substr(marker.size());
    const std::size_t end = text.find(separator);
    if (end == std::string::npos || end == 0) {
      continue;  // no case named: the program's own reason (see classify_program)
    }
    cases.push_back({text.substr(0, end), text.substr(end + separator.size())});
  }
  return cases;
}

// Judges by the exit code alone: 0 passes, kSkipExitCode skips and anything else fails. The output
// only supplies the reason or the details.
Verdict classify_program(std::string_view output, std::uint32_t exit_code) {
  if (exit_code == 0) {
    return {Outcome::passed, {}, {}};
  }
  if (exit_code == kSkipExitCode) {
    constexpr std::string_view marker = "skipped: ";
    std::string reason = "skipped without a reason";
    for (const std::string& line : split_lines(output)) {
      if (line.starts_with(marker)) {
        // There is no break, so the last such line wins: after "skipped: an earlier reason" and
        // "skipped: no network here" the reason is "no network here".
        reason = line.substr(marker.size());
      }
    }
    return {Outcome::skipped, reason, {}};
  }
  Lines details = first_lines(output, blank_line, kMostDetailLines);
  details.push_back(exit_code_line(exit_code));
  return failure(std::move(details));
}

Verdict timed_out(std::string_view output, std::uint32_t timeout_seconds) {
  // The time-out comes first here, whereas the classify functions put the exit code last. What
  // follows is what the program wrote before it was ended, and may be nothing.
  Lines details{"timed out after " + decimal(timeout_seconds) + " s"};
  for (std::string& line : first_lines(output, blank_line, kMostDetailLines)) {
    details.push_back(std::move(line));
  }
  return failure(std::move(details));
}

// --- Command line ----------------------------------------------------------------------

namespace {

// The value of an option given as "--name VALUE" or "--name=VALUE"; advances past it.
std::optional<std::string> option_value(const Lines& arguments, std::size_t& at, std::string_view name) {
  // Needs an argument that names_option accepted for the same name; otherwise the substr below
  // could start past the end of the text.
  const std::string& argument = arguments[at];
  if (argument == name) {
    if (at + 1 == arguments.size()) {
      return std::nullopt;
    }
    // Moves `at` onto the value, and the caller's loop then steps past it. The value is taken
    // whatever it looks like, so "--filter --list" filters for "--list".
    return arguments[++at];
  }
  return argument.substr(name.size() + 1);
}

bool names_option(std::string_view argument, std::string_view name) {
  // Requires the whole name or an '=' right behind it, so "--jobsx" is not taken for "--jobs".
  return argument == name || (argument.starts_with(name) && argument.substr(name.size()).starts_with("="));
}

}  // namespace

// Stops at the first error, and a repeated option replaces the earlier one. When an option lacks
// its value, option_value returns nothing, the condition is false, and the chain falls through to
// the final else, which is why that message says "unknown or incomplete".
ParsedOptions parse_options(const Lines& arguments) {
  ParsedOptions parsed;
  Options& options = parsed.options;
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    const std::string& argument = arguments[at];
    std::optional<std::string> value;
    if (argument == "--list") {
      options.list = true;
    } else if (argument == "--help" || argument == "-h" || argument == "/?") {
      // Parsing goes on, so a bad option after --help is still reported as an error.
      options.help = true;
    } else if (names_option(argument, "--runtime") && (value = option_value(arguments, at, "--runtime"))) {
      if (value->empty()) {
        parsed.error = "--runtime needs a path";
        return parsed;
      }
      options.runtime = *value;
    } else if (names_option(argument, "--output-dir") && (value = option_value(arguments, at, "--output-dir"))) {
      if (value->empty()) {
        parsed.error = "--output-dir needs a folder";
        return parsed;
      }
      options.output_dir = *value;
    } else if (names_option(argument, "--filter") && (value = option_value(arguments, at, "--filter"))) {
      // An empty filter is allowed, unlike an empty path, because selected() then matches every
      // name.
      options.filter = *value;
    } else if (names_option(argument, "--jobs") && (value = option_value(arguments, at, "--jobs"))) {
      const std::optional<std::uint32_t> jobs = parse_decimal(*value);
      if (!jobs || *jobs == 0 || *jobs > kMostJobs) {
        parsed.error = "--jobs needs a number from 1 to " + decimal(kMostJobs) + ", got \"" + *value + "\"";
        return parsed;
      }
      options.jobs = *jobs;
    } else {
      parsed.error = "unknown or incomplete option \"" + argument + "\"";
      return parsed;
    }
  }
  return parsed;
}

// The lower bound covers a processor count of 0, with which no test would ever start; 64
// processors give 8 jobs.
std::uint32_t default_jobs(std::uint32_t processors) { return std::clamp<std::uint32_t>(processors, 1, 8); }

bool selected(std::string_view name, std::string_view filter) { return name.find(filter) != std::string_view::npos; }

// A failed listing has only its entry's name, while a filter may name a test inside it. For the
// entry "core/" and the filter "core/Alpha.Passes", selected() finds nothing, but the filter
// starts with the entry's name, so the failure is still shown instead of an empty run.
bool listing_failure_selected(std::string_view entry_name, std::string_view filter) {
  return selected(entry_name, filter) || filter.starts_with(entry_name);
}

// --- Reporting -------------------------------------------------------------------------

std::string seconds_text(std::uint64_t milliseconds) {
  // Rounds to the nearest tenth: 1250 ms gives 13 tenths, shown as "1.3 s", and 49 ms gives "0.0
  // s".
  const std::uint64_t tenths = (milliseconds + 50) / 100;
  return decimal(tenths / 10) + "." + decimal(tenths % 10) + " s";
}

std::string result_text(std::string_view name, const Verdict& verdict, std::uint64_t milliseconds) {
  // Indexed by the outcome's numeric value, so the order of the words must match that of the
  // enumerators in Outcome.
  constexpr std::string_view words[] = {"PASS", "SKIP", "FAIL"};
  std::string text = std::string(words[static_cast<int>(verdict.outcome)]) + "  " + std::string(name) + "  (" +
                     seconds_text(milliseconds) + ")";
  if (verdict.outcome == Outcome::skipped) {
    text += "  " + verdict.reason;
  }
  text += "\n";
  for (const std::string& detail : verdict.details) {
    text += "    " + detail + "\n";
  }
  return text;
}

std::string summary_line(const Counts& counts) {
  return decimal(counts.passed) + " passed, " + decimal(counts.failed) + " failed, " + decimal(counts.skipped) +
         " skipped\n";
}

void count(Counts& counts, Outcome outcome) {
  switch (outcome) {
    case Outcome::passed:
      ++counts.passed;
      break;
    case Outcome::skipped:
      ++counts.skipped;
      break;
    case Outcome::failed:
      ++counts.failed;
      break;
  }
}

// A run that only skipped, or that matched no test, has no pass and so returns 1: an empty run
// must not look like a success.
int exit_code(const Counts& counts) { return counts.failed == 0 && counts.passed > 0 ? 0 : 1; }

void TimeoutTotals::add(std::uint32_t timeout_seconds) {
  ++count;
  seconds += timeout_seconds;
  longest = std::max(longest, timeout_seconds);
}

// The two phases are added because the tests start only after the last listing has ended. A job
// count of 0 is treated as 1 to avoid dividing by zero.
std::uint64_t worst_case_seconds(const TimeoutTotals& listings, const TimeoutTotals& tests, std::uint32_t jobs) {
  const std::uint64_t at_once = std::max<std::uint32_t>(jobs, 1);
  const auto phase = [&](const TimeoutTotals& totals) {
    // A launch waits only while the other slots are busy, so the end comes at the latest after
    // (sum - longest) / jobs + longest, here in one fraction and rounded up. Time-outs of 60, 60
    // and 30 s at 2 jobs give (150 + 60 + 1) / 2 = 105 s. No launches give 0.
    return (totals.seconds + (at_once - 1) * totals.longest + at_once - 1) / at_once;
  };
  return phase(listings) + phase(tests);
}

std::string timeouts_line(const TimeoutTotals& listings, const TimeoutTotals& tests, std::uint32_t jobs) {
  const auto totals_text = [](const TimeoutTotals& totals, std::string_view what) {
    return decimal(totals.count) + " " + std::string(what) + (totals.count == 1 ? "" : "s") + ", " +
           decimal(totals.seconds) + " s in all, the longest " + decimal(totals.longest) + " s";
  };
  // In tenths of a minute, rounded up: a bound is never shown below itself.
  const std::uint64_t tenths = (worst_case_seconds(listings, tests, jobs) * 10 + 59) / 60;
  // A bound of 105 s makes (1050 + 59) / 60 = 18 tenths, shown as "1.8 min".
  return "time-outs: " + totals_text(listings, "listing") + "; " + totals_text(tests, "test") +
         "; even if all hang, done within " + decimal(tenths / 10) + "." + decimal(tenths % 10) + " min at " +
         decimal(jobs) + " at once\n";
}

// --- Output files ----------------------------------------------------------------------

namespace {

bool refused_in_file_names(char c) {
  // The cast keeps UTF-8 bytes from 0x80 up, which may be negative as char, from being taken for
  // control characters. '%' is refused too, so that a test name containing "%3A" cannot end up as
  // the escaped form of ':'.
  return static_cast<unsigned char>(c) < 0x20 || std::string_view("<>:\"/\\|?*%").find(c) != std::string_view::npos;
}

std::string escaped(char c) {
  constexpr std::string_view digits = "0123456789ABCDEF";
  const auto byte = static_cast<unsigned char>(c);
  return {'%', digits[byte >> 4U], digits[byte & 0xFU]};
}

// Whether the name is one that Windows takes for a device, as it does for the part
// before the first dot, trailing spaces left out.
bool device_name(std::string_view name) {
  constexpr std::string_view devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') {
    stem.remove_suffix(1);
  }
  if (std::any_of(std::begin(devices), std::end(devices),
                  [&](std::string_view device) { return same_ignoring_ascii_case(stem, device); })) {
    return true;
  }
  // COM0-9 and LPT0-9, and with the superscript digits one, two and three.
  const std::string_view head = stem.substr(0, 3);
  if (!same_ignoring_ascii_case(head, "COM") && !same_ignoring_ascii_case(head, "LPT")) {
    return false;
  }
  // The stem has at least three characters here, as its head matched. The superscript digits take
  // more than one byte in UTF-8, hence the comparison as text. "COM" alone and "COM10" are not
  // devices.
  const std::string_view digit = stem.substr(3);
  return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\u00B9" || digit == "\u00B2" ||
         digit == "\u00B3";
}

// At most `most` bytes, cut neither inside a UTF-8 sequence nor inside a %XX.
std::string cut(std::string name, std::size_t most) {
  if (name.size() <= most) {
    return name;
  }
  std::size_t end = most;
  // name[end] is the first byte to go. While it is a continuation byte, the cut moves back to the
  // start of its character, which is then left out as a whole.
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0U) == 0x80U) {
    --end;
  }
  // An escape is three bytes long, so a '%' one or two places before the cut has lost its end.
  // "ab%3Acd" cut to 4 bytes becomes "ab", while at 5 bytes "ab%3A" stays whole.
  for (std::size_t back = 1; back <= 2 && back <= end; ++back) {
    if (name[end - back] == '%') {
      end -= back;
      break;
    }
  }
  name.resize(end);
  return name;
}

std::string ascii_folded(std::string_view text) {
  std::string folded(text);
  std::transform(folded.begin(), folded.end(), folded.begin(), ascii_upper);
  return folded;
}

}  // namespace

// Gives one name for each test at the same index, which run_main relies on. Names are compared
// without ASCII case, since Windows file names usually ignore it: "a" and "A" become "a.txt" and
// "A (2).txt".
Lines output_file_names(const Lines& test_names) {
  Lines names;
  std::vector<std::string> taken;  // ASCII-folded
  for (const std::string& test : test_names) {
    std::string name;
    for (const char c : test) {
      name += refused_in_file_names(c) ? escaped(c) : std::string(1, c);
    }
    if (device_name(name)) {
      // Escaping the first character is enough to break the match: "CON" becomes "%43ON".
      name = escaped(name[0]) + name.substr(1);
    }
    name = cut(std::move(name), kMostOutputNameBytes);
    std::string unique = name;
    // Compares the numbered candidates too, so a test really named "a (2)" still gets a name of
    // its own after two tests named "a". The number and ".txt" are added after the cut and so come
    // on top of its limit.
    for (std::uint64_t serial = 2; std::find(taken.begin(), taken.end(), ascii_folded(unique)) != taken.end();
         ++serial) {
      unique = name + " (" + decimal(serial) + ")";
    }
    taken.push_back(ascii_folded(unique));
    names.push_back(unique + ".txt");
  }
  return names;
}

// The prefix lifts the usual path length limit but also turns off Windows' clean-up of "..", "."
// and forward slashes, so the path must already be absolute and normalised. "C:\out" becomes
// "\\?\C:\out" and "\\server\share" becomes "\\?\UNC\server\share".
std::string long_form(std::string_view full_path) {
  if (full_path.starts_with("\\\\?\\") || full_path.starts_with("\\\\.\\")) {
    return std::string(full_path);
  }
  if (full_path.starts_with("\\\\")) {
    return "\\\\?\\UNC\\" + std::string(full_path.substr(2));
  }
  return "\\\\?\\" + std::string(full_path);
}

// --- The pinned runtime ----------------------------------------------------------------

std::optional<std::string> pinned_sha512(std::string_view runtime_txt) {
  for (const std::string& line : split_lines(runtime_txt)) {
    const std::string_view text = trimmed(line);
    if (text.starts_with("sha512 ") || text.starts_with("sha512\t")) {
      // The first such line decides. Its value is returned unchecked, whatever its length;
      // same_sha512 is what rejects a malformed one.
      return std::string(trimmed(text.substr(6)));
    }
  }
  return std::nullopt;
}

// Both sides must be 128 hexadecimal digits, that is 512 bits, before they are compared. Two empty
// or equally truncated texts therefore do not count as the same digest.
bool same_sha512(std::string_view a, std::string_view b) {
  const auto is_digest = [](std::string_view text) {
    return text.size() == 128 && std::all_of(text.begin(), text.end(), [](char c) {
             return (c >= '0' && c <= '9') || (ascii_upper(c) >= 'A' && ascii_upper(c) <= 'F');
           });
  };
  return is_digest(a) && is_digest(b) && same_ignoring_ascii_case(a, b);
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
  constexpr std::string_view digits = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : bytes) {
    text += digits[byte >> 4U];
    text += digits[byte & 0xFU];
  }
  return text;
}

// --- Command lines and environments ----------------------------------------------------

std::string quoted_argument(std::string_view argument) {
  // An empty argument has to be quoted, or it would vanish from the command line and shift the
  // ones after it. Without blanks or quotes, backslashes are literal, so such an argument passes
  // unchanged.
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(argument);
  }
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '"') {
      // Backslashes are special only in front of a quote, where each must be doubled and one more
      // added for the quote itself. The run has already been written once, so this adds the second
      // half and the extra one: a\"b becomes "a\\\"b".
      quoted.append(backslashes + 1, '\\');
    }
    backslashes = c == '\\' ? backslashes + 1 : 0;
    quoted += c;
  }
  // The closing quote follows, so a run at the end is doubled as well: "two words\" would
  // otherwise escape that quote and swallow the next argument.
  quoted.append(backslashes, '\\');
  return quoted + "\"";
}

std::string command_line(std::string_view program, const Lines& arguments) {
  // The program's name is read by other rules (up to the next quote), and a path
  // cannot hold a quote, so enclosing it is enough.
  std::string line = "\"";
  line.append(program).append("\"");
  for (const std::string& argument : arguments) {
    line.append(" ").append(quoted_argument(argument));
  }
  return line;
}

// Windows ignores case in variable names, so an added "PATH" replaces an inherited "Path" where it
// stands, in the new spelling; new names go to the end. Each addition sees the ones before it, so
// the last of two with the same name wins.
Lines merged_environment(const Lines& inherited, const std::vector<Variable>& added) {
  Lines environment = inherited;
  for (const Variable& variable : added) {
    const std::string assignment = variable.name + "=" + variable.value;
    // The search starts past the first character: "=C:=C:\dir" names "=C:".
    const auto same_name = [&](const std::string& entry) {
      const std::size_t equals = entry.find('=', 1);
      return equals != std::string::npos && same_ignoring_ascii_case(entry.substr(0, equals), variable.name);
    };
    const auto existing = std::find_if(environment.begin(), environment.end(), same_name);
    if (existing == environment.end()) {
      environment.push_back(assignment);
    } else {
      *existing = assignment;
    }
  }
  return environment;
}

}  // namespace runner
