// run-tests.exe: runs the tests of the bundle it sits in, as its tests.txt lists
// them, and tells each result as it ends.
//
//   run-tests.exe [--runtime PATH\node.exe] [--filter TEXT] [--list] [--jobs N]
//                 [--output-dir DIR]
//
// Exits 0 only when nothing failed and something passed; 1 when a test failed or
// none passed, or a test's output could not be written; 2 when it could not run at
// all (a bad command line or tests.txt, an output folder it cannot make).

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runner.h"
#include "runner_win.h"

namespace runner {
namespace {

constexpr int kCannotRun = 2;
constexpr std::uint32_t kListingTimeoutSeconds = 120;

// One test to report: a program entry, one test of a gtest entry, or a gtest
// entry whose listing failed.
struct Test {
  std::string name;
  const Entry* entry = nullptr;  // as expanded
  std::string gtest_test;        // "Suite.Test"; empty for a program entry
  std::optional<Verdict> decided;
  std::uint64_t milliseconds = 0;
  std::optional<std::string> listing_output;  // of a gtest entry whose listing failed
  std::string output_file;                    // its name under --output-dir
};

struct Run {
  Options options;
  Placeholders placeholders;
  Lines environment;
  std::uint32_t jobs = 1;
  std::vector<Entry> entries;  // as written
  std::vector<Entry> ready;    // expanded
  std::wstring output_dir;     // long form; empty without --output-dir
};

win::Launch launch_of(const Entry& ready, Lines arguments, const Lines& environment, std::uint32_t timeout) {
  for (const std::string& argument : ready.arguments) {
    arguments.push_back(argument);
  }
  return {ready.program, std::move(arguments), merged_environment(environment, ready.environment), timeout};
}

win::Launch test_launch(const Test& test, const Lines& environment) {
  if (test.gtest_test.empty()) {
    return launch_of(*test.entry, {}, environment, test.entry->timeout_seconds);
  }
  return launch_of(*test.entry, {"--gtest_filter=" + test.gtest_test, "--gtest_color=no"}, environment,
                   test.entry->timeout_seconds);
}

win::Launch listing_launch(const Entry& ready, const Lines& environment) {
  Lines arguments{"--gtest_list_tests"};
  if (!ready.filter.empty()) {
    arguments.push_back("--gtest_filter=" + ready.filter);
  }
  return launch_of(ready, std::move(arguments), environment, std::min(ready.timeout_seconds, kListingTimeoutSeconds));
}

Verdict listing_failure(const Entry& written, const Entry& ready, const win::Ran& ran) {
  Verdict verdict;
  const std::string what = "listing " + written.program + " --gtest_list_tests";
  if (!ran.start_failure.empty()) {
    verdict.details = {ran.start_failure};
  } else if (ran.timed_out) {
    verdict = timed_out(ran.output, std::min(ready.timeout_seconds, kListingTimeoutSeconds));
  } else {
    verdict = classify_program(ran.output, ran.exit_code);
    if (verdict.outcome != Outcome::failed) {
      verdict = Verdict{Outcome::failed,
                        {},
                        {what + " gave no test" + (ready.filter.empty() ? "" : " for the filter " + ready.filter)}};
    }
  }
  return verdict;
}

// Runs launches, at most `jobs` at once, and hands each result to `done` as it ends.
template <typename Done>
void run_all(const std::vector<win::Launch>& launches, std::uint32_t jobs, Done done) {
  win::Pool pool;
  std::size_t next = 0;
  while (next < launches.size() || pool.running() > 0) {
    while (next < launches.size() && pool.running() < jobs) {
      pool.start(launches[next], next);
      ++next;
    }
    for (const win::Ran& ran : pool.wait()) {
      done(ran);
    }
  }
}

// The tests of every entry, in the order of tests.txt: gtest entries listed first.
std::vector<Test> tests_of(const Run& run) {
  std::vector<win::Launch> listings;
  std::vector<std::size_t> listed_entries;
  for (std::size_t i = 0; i < run.ready.size(); ++i) {
    if (run.ready[i].kind == Kind::gtest) {
      listings.push_back(listing_launch(run.ready[i], run.environment));
      listed_entries.push_back(i);
    }
  }
  std::vector<std::vector<Test>> by_entry(run.ready.size());
  run_all(listings, run.jobs, [&](const win::Ran& ran) {
    const std::size_t index = listed_entries[ran.tag];
    const Entry& ready = run.ready[index];
    const Lines listed =
        ran.start_failure.empty() && !ran.timed_out && ran.exit_code == 0 ? parse_test_listing(ran.output) : Lines{};
    if (listed.empty()) {
      // What the listing wrote is that test's output; a listing that never started wrote nothing.
      std::optional<std::string> output;
      if (ran.start_failure.empty()) {
        output = ran.output;
      }
      by_entry[index].push_back({ready.name,
                                 &ready,
                                 {},
                                 listing_failure(run.entries[index], ready, ran),
                                 ran.milliseconds,
                                 std::move(output),
                                 {}});
    }
    for (const std::string& test : listed) {
      by_entry[index].push_back({ready.name + test, &ready, test, std::nullopt, 0, std::nullopt, {}});
    }
  });
  std::vector<Test> tests;
  for (std::size_t i = 0; i < run.ready.size(); ++i) {
    if (run.ready[i].kind == Kind::program) {
      tests.push_back({run.ready[i].name, &run.ready[i], {}, std::nullopt, 0, std::nullopt, {}});
    }
    for (Test& test : by_entry[i]) {
      tests.push_back(std::move(test));
    }
  }
  return tests;
}

bool wanted(const Test& test, std::string_view filter) {
  const bool listing_failed = test.entry->kind == Kind::gtest && test.gtest_test.empty();
  return listing_failed ? listing_failure_selected(test.name, filter) : selected(test.name, filter);
}

// Empty when the given runtime is the one runtime.txt pins; otherwise why not.
std::string runtime_problem(const std::wstring& bundle, const std::string& runtime) {
  const win::Result<std::string> pin = win::read_file(bundle + L"\\runtime.txt");
  if (pin.error != ERROR_SUCCESS) {
    return "cannot read runtime.txt to check the runtime against: " + win::error_text(pin.error);
  }
  const std::optional<std::string> pinned = pinned_sha512(pin.value);
  if (!pinned) {
    return "runtime.txt has no sha512 line to check the runtime against";
  }
  const win::Result<std::string> actual = win::sha512_of_file(win::wide(runtime));
  if (actual.error != ERROR_SUCCESS) {
    return "cannot read the runtime " + runtime + ": " + win::error_text(actual.error);
  }
  if (!same_sha512(actual.value, *pinned)) {
    return "the runtime " + runtime + " is not the pinned one: its sha512 is " + actual.value + ", runtime.txt has " +
           *pinned;
  }
  return {};
}

void report(const Test& test, const Verdict& verdict, std::uint64_t milliseconds, Counts& counts) {
  count(counts, verdict.outcome);
  win::write_out(result_text(test.name, verdict, milliseconds));
}

// A `program` test that ran: each case it skipped is a skip of its own, named
// after the test; the test itself is reported unless all it did was skip.
void report_program(const Test& test, const Verdict& verdict, const win::Ran& ran, Counts& counts) {
  const std::vector<SkippedCase> skipped =
      verdict.outcome == Outcome::failed ? std::vector<SkippedCase>{} : skipped_cases(ran.output);
  if (skipped.empty() || verdict.outcome == Outcome::passed) {
    report(test, verdict, ran.milliseconds, counts);
  }
  for (const SkippedCase& one : skipped) {
    Test part = test;
    part.name = test.name + ": " + one.name;
    report(part, Verdict{Outcome::skipped, one.reason, {}}, ran.milliseconds, counts);
  }
}

Verdict verdict_of(const Test& test, const win::Ran& ran) {
  if (!ran.start_failure.empty()) {
    return Verdict{Outcome::failed, {}, {ran.start_failure}};
  }
  if (ran.timed_out) {
    return timed_out(ran.output, test.entry->timeout_seconds);
  }
  if (test.gtest_test.empty()) {
    return classify_program(ran.output, ran.exit_code);
  }
  return classify_gtest(ran.output, ran.exit_code, test.gtest_test);
}

// What a test that uses {runtime} gets without running: skipped without a runtime,
// failed with the wrong one.
void decide_runtime(std::vector<Test>& tests, const Run& run, const std::string& problem) {
  for (Test& test : tests) {
    if (test.decided || !uses_runtime(run.entries[static_cast<std::size_t>(test.entry - run.ready.data())])) {
      continue;
    }
    if (!run.placeholders.runtime) {
      test.decided = Verdict{Outcome::skipped, std::string(kNeedsRuntime), {}};
    } else if (!problem.empty()) {
      test.decided = Verdict{Outcome::failed, {}, {problem}};
    }
  }
}

// The time-outs of what this run starts: every listing, and the tests not decided
// without running.
std::string timeouts_of(const std::vector<Test>& tests, const Run& run) {
  TimeoutTotals listings;
  for (const Entry& ready : run.ready) {
    if (ready.kind == Kind::gtest) {
      listings.add(std::min(ready.timeout_seconds, kListingTimeoutSeconds));
    }
  }
  TimeoutTotals launched;
  for (const Test& test : tests) {
    if (!test.decided) {
      launched.add(test.entry->timeout_seconds);
    }
  }
  return timeouts_line(listings, launched, run.jobs);
}

// The test's whole output as its own file under --output-dir; false when that was
// wanted and could not be written.
bool keep_output(const Test& test, std::string_view output, const Run& run) {
  if (run.output_dir.empty()) {
    return true;
  }
  const std::wstring path = run.output_dir + L"\\" + win::wide(test.output_file);
  const DWORD error = win::write_file(path, output);
  if (error != ERROR_SUCCESS) {
    win::write_error("run-tests: cannot write the output of " + test.name + " to " + win::utf8(path) + ": " +
                     win::error_text(error) + "\n");
  }
  return error == ERROR_SUCCESS;
}

int run_tests(const std::vector<Test>& tests, const Run& run) {
  win::write_out(timeouts_of(tests, run));
  Counts counts;
  bool outputs_kept = true;
  std::vector<win::Launch> launches;
  std::vector<const Test*> launched;
  for (const Test& test : tests) {
    if (test.decided) {
      report(test, *test.decided, test.milliseconds, counts);
      if (test.listing_output) {
        outputs_kept = keep_output(test, *test.listing_output, run) && outputs_kept;
      }
    } else {
      launches.push_back(test_launch(test, run.environment));
      launched.push_back(&test);
    }
  }
  run_all(launches, run.jobs, [&](const win::Ran& ran) {
    const Test& test = *launched[ran.tag];
    if (ran.start_failure.empty()) {
      outputs_kept = keep_output(test, ran.output, run) && outputs_kept;
    }
    const Verdict verdict = verdict_of(test, ran);
    if (test.gtest_test.empty() && ran.start_failure.empty() && !ran.timed_out) {
      report_program(test, verdict, ran, counts);
    } else {
      report(test, verdict, ran.milliseconds, counts);
    }
  });
  win::write_out(summary_line(counts));
  return outputs_kept ? exit_code(counts) : 1;
}

int list_tests(const std::vector<Test>& tests) {
  int status = 0;
  for (const Test& test : tests) {
    if (test.decided) {
      win::write_out(result_text(test.name, *test.decided, test.milliseconds));
      status = 1;
    } else {
      win::write_out(test.name + "\n");
    }
  }
  return status;
}

int cannot_run(std::string_view why) {
  std::string text = "run-tests: " + std::string(why);
  if (!text.ends_with('\n')) {
    text += '\n';
  }
  win::write_error(text);
  return kCannotRun;
}

// The folder for the tests' output, made where it is missing, in its long form;
// the reason when there can be none.
std::string output_folder(const std::string& given, std::wstring& folder) {
  const win::Result<std::wstring> full = win::full_path(win::wide(given));
  if (full.error != ERROR_SUCCESS) {
    return "cannot make the path " + given + " absolute: " + win::error_text(full.error);
  }
  std::wstring path = win::wide(long_form(win::utf8(full.value)));
  while (path.size() > 1 && path.back() == L'\\' && path[path.size() - 2] != L':') {
    path.pop_back();
  }
  const DWORD error = win::make_folders(path);
  if (error != ERROR_SUCCESS) {
    return "cannot make the folder " + win::utf8(full.value) + " for the tests' output: " + win::error_text(error);
  }
  folder = std::move(path);
  return {};
}

// The options, the bundle and its tests.txt; the reason when the runner cannot go on.
std::string prepare(Run& run, const Lines& arguments, std::wstring& bundle) {
  const ParsedOptions parsed = parse_options(arguments);
  if (!parsed.error.empty()) {
    return parsed.error + "\n" + std::string(kUsage);
  }
  run.options = parsed.options;
  if (run.options.help) {
    return {};
  }
  const win::Result<std::wstring> folder = win::own_folder();
  if (folder.error != ERROR_SUCCESS) {
    return "cannot find its own folder: " + win::error_text(folder.error);
  }
  bundle = folder.value;
  run.placeholders.bundle = win::utf8(bundle);
  const win::Result<std::string> text = win::read_file(bundle + L"\\tests.txt");
  if (text.error != ERROR_SUCCESS) {
    return "cannot read " + run.placeholders.bundle + "\\tests.txt: " + win::error_text(text.error);
  }
  TestsFile file = parse_tests_file(text.value);
  if (!file.error.empty()) {
    return file.error;
  }
  run.entries = std::move(file.entries);
  if (run.options.runtime) {
    // Absolute: each test runs in its own program's folder.
    const win::Result<std::wstring> runtime = win::full_path(win::wide(*run.options.runtime));
    if (runtime.error != ERROR_SUCCESS) {
      return "cannot make the path " + *run.options.runtime + " absolute: " + win::error_text(runtime.error);
    }
    run.placeholders.runtime = win::utf8(runtime.value);
  }
  if (run.options.output_dir && !run.options.list) {
    if (const std::string problem = output_folder(*run.options.output_dir, run.output_dir); !problem.empty()) {
      return problem;
    }
  }
  for (const Entry& entry : run.entries) {
    run.ready.push_back(expanded(entry, run.placeholders));
  }
  run.environment = win::own_environment();
  run.jobs = run.options.jobs.value_or(default_jobs(win::processor_count()));
  return {};
}

int run_main(const Lines& arguments) {
  Run run;
  std::wstring bundle;
  if (const std::string problem = prepare(run, arguments, bundle); !problem.empty()) {
    return cannot_run(problem);
  }
  if (run.options.help) {
    win::write_out(kUsage);
    return 0;
  }
  std::vector<Test> all = tests_of(run);
  std::vector<Test> tests;
  for (Test& test : all) {
    if (wanted(test, run.options.filter)) {
      tests.push_back(std::move(test));
    }
  }
  Lines names;
  for (const Test& test : tests) {
    names.push_back(test.name);
  }
  const Lines files = output_file_names(names);
  for (std::size_t i = 0; i < tests.size(); ++i) {
    tests[i].output_file = files[i];
  }
  if (run.options.list) {
    return list_tests(tests);
  }
  const std::string problem = run.placeholders.runtime ? runtime_problem(bundle, *run.placeholders.runtime) : "";
  decide_runtime(tests, run, problem);
  return run_tests(tests, run);
}

}  // namespace
}  // namespace runner

// The entry: the C runtime (or arch/arm64 on ARM64) passes the wide arguments.
int wmain(int argc, wchar_t** argv);
int wmain(int argc, wchar_t** argv) {
  runner::Lines arguments;
  for (int i = 1; i < argc; ++i) {
    arguments.push_back(runner::win::utf8(argv[i]));
  }
  return runner::run_main(arguments);
}
