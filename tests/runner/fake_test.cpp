// A test program for the runner's own checks, which acts out every result the
// runner has to tell apart. Its first argument says which:
//
//   pass | fail | skip | hang | unicode | both-streams   the plain results
//   group | group-skips     a run of a group of cases that skipped some, or all
//   quoting ARG...          passes when ARG... are the arguments the fixture gives
//   surroundings            passes when its folder, input and FIXTURE_BUNDLE are
//                           what the runner promises
//   expect-file PATH        passes when PATH is a file
//
// With --gtest_list_tests or --gtest_filter=TEST among its arguments it is a
// GoogleTest program instead, with the tests of kListing; "broken-listing" makes
// its listing fail, "need-runtime-env" makes its tests fail unless E2E_RUNTIME
// names a file.
//
// Built for ARM64 too: the Windows API only, no C++ library beyond its headers.

#include <windows.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace {

constexpr int kSkip = 77;

void write(DWORD which, std::wstring_view text) {
  const int units = static_cast<int>(text.size());
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), units, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), units, bytes.data(), size, nullptr, nullptr);
  DWORD written = 0;
  WriteFile(GetStdHandle(which), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

void out(std::wstring_view text) { write(STD_OUTPUT_HANDLE, text); }

std::wstring own_folder() {
  wchar_t path[32768];
  const DWORD length = GetModuleFileNameW(nullptr, path, 32768);
  std::wstring folder(path, length);
  return folder.substr(0, folder.rfind(L'\\'));
}

std::wstring variable(const wchar_t* name) {
  wchar_t value[32768];
  const DWORD length = GetEnvironmentVariableW(name, value, 32768);
  return length == 0 || length >= 32768 ? L"(unset)" : std::wstring(value, length);
}

bool is_file(const wchar_t* path) {
  const DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// --- As a GoogleTest program --------------------------------------------------------

// What --gtest_list_tests prints, notes, disabled tests and CRLF line ends included.
constexpr std::wstring_view kListing =
    L"Running main() from the fake\r\n"
    L"Alpha.\r\n"
    L"  Passes\r\n"
    L"  Fails\r\n"
    L"  Skips\r\n"
    L"  Quiet\r\n"
    L"  DISABLED_Off\r\n"
    L"Table/Param.  # TypeParam = int\r\n"
    L"  Case/0  # GetParam() = 1\r\n"
    L"  Case/1  # GetParam() = \"\u00FC\"\r\n"
    L"DISABLED_Suite.\r\n"
    L"  Any\r\n";

// GoogleTest's filter, as far as the fixture uses it: patterns with * and ?,
// separated by ':'.
bool glob(std::wstring_view pattern, std::wstring_view name) {
  constexpr std::size_t none = std::wstring_view::npos;
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = none;  // the last '*' seen, and where its match would grow from
  std::size_t resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == L'?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == L'*') {
      star = p++;
      resume = n;
    } else if (star != none) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') {
    ++p;
  }
  return p == pattern.size();
}

bool matches(std::wstring_view filter, std::wstring_view name) {
  while (true) {
    const std::size_t colon = filter.find(L':');
    if (glob(filter.substr(0, colon), name)) {
      return true;
    }
    if (colon == std::wstring_view::npos) {
      return false;
    }
    filter.remove_prefix(colon + 1);
  }
}

int list(std::wstring_view filter) {
  std::wstring suite;
  std::wstring suite_line;
  std::wstring_view rest = kListing;
  while (!rest.empty()) {
    const std::size_t end = rest.find(L"\r\n") + 2;
    const std::wstring_view line = rest.substr(0, end);
    rest.remove_prefix(end);
    if (line.starts_with(L"  ")) {
      const std::wstring_view test = line.substr(2, line.find_first_of(L" \r", 2) - 2);
      if (matches(filter, suite + L"." + std::wstring(test))) {
        out(suite_line);
        suite_line.clear();
        out(line);
      }
    } else if (line.find(L'.') != std::wstring_view::npos) {
      suite = line.substr(0, line.find(L'.'));
      suite_line = line;
    } else {
      out(line);
    }
  }
  return 0;
}

int run_gtest(std::wstring_view test, bool need_runtime) {
  const std::wstring name(test);
  out(L"Note: Google Test filter = " + name + L"\n[==========] Running 1 test from 1 test suite.\n");
  out(L"[ RUN      ] " + name + L"\n");
  if (need_runtime && !is_file(variable(L"E2E_RUNTIME").c_str())) {
    out(L"fake_test.cpp(10): error: E2E_RUNTIME is " + variable(L"E2E_RUNTIME") + L"\n[  FAILED  ] " + name +
        L" (0 ms)\n");
    return 1;
  }
  if (test == L"Alpha.Fails") {
    out(L"fake_test.cpp(12): error: Value of: 1 == 2\n  Actual: false\nExpected: true\n[  FAILED  ] " + name +
        L" (0 ms)\n[==========] 1 test from 1 test suite ran. (0 ms total)\n[  FAILED  ] 1 test, listed below:\n");
    return 1;
  }
  if (test == L"Alpha.Skips") {
    out(L"fake_test.cpp(20): Skipped\nno display here \u00FC\nnor there\n\n[  SKIPPED ] " + name +
        L" (0 ms)\n[==========] 1 test from 1 test suite ran. (0 ms total)\n[  PASSED  ] 0 tests.\n"
        L"[  SKIPPED ] 1 test, listed below:\n[  SKIPPED ] " +
        name + L"\n");
    return 0;
  }
  if (test == L"Alpha.Quiet") {
    return 0;  // ends without its result line, as a program that exits in a test would
  }
  if (test == L"Alpha.Passes" || test.starts_with(L"Table/Param.Case/")) {
    out(L"[       OK ] " + name +
        L" (0 ms)\n[==========] 1 test from 1 test suite ran. (0 ms total)\n"
        L"[  PASSED  ] 1 test.\n");
  }
  return 0;
}

int as_gtest(int argc, wchar_t** argv) {
  bool listing = false;
  bool broken = false;
  bool need_runtime = false;
  std::wstring_view filter = L"*";
  for (int i = 1; i < argc; ++i) {
    const std::wstring_view argument = argv[i];
    listing = listing || argument == L"--gtest_list_tests";
    broken = broken || argument == L"broken-listing";
    need_runtime = need_runtime || argument == L"need-runtime-env";
    if (argument.starts_with(L"--gtest_filter=")) {
      filter = argument.substr(15);
    }
  }
  if (listing && broken) {
    out(L"cannot list: the fixture said so\n");
    return 5;
  }
  return listing ? list(filter) : run_gtest(filter, need_runtime);
}

bool gtest_arguments(int argc, wchar_t** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::wstring_view argument = argv[i];
    if (argument == L"--gtest_list_tests" || argument.starts_with(L"--gtest_filter=")) {
      return true;
    }
  }
  return false;
}

// --- As a plain program -------------------------------------------------------------

int quoting(int argc, wchar_t** argv) {
  constexpr std::array<std::wstring_view, 4> expected{L"two words", L"quote\"d", L"back\\slash\\", L""};
  bool same = static_cast<std::size_t>(argc) == expected.size() + 2;
  for (std::size_t i = 0; same && i < expected.size(); ++i) {
    same = expected[i] == argv[i + 2];
  }
  if (!same) {
    for (int i = 2; i < argc; ++i) {
      out(L"got [" + std::wstring(argv[i]) + L"]\n");
    }
  }
  return same ? 0 : 1;
}

int surroundings() {
  const std::wstring folder = own_folder();
  wchar_t current[32768];
  const DWORD length = GetCurrentDirectoryW(32768, current);
  int status = 0;
  if (std::wstring_view(current, length) != folder) {
    out(L"working folder " + std::wstring(current, length) + L", not " + folder + L"\n");
    status = 1;
  }
  if (variable(L"FIXTURE_BUNDLE") != folder.substr(0, folder.rfind(L'\\'))) {
    out(L"FIXTURE_BUNDLE is " + variable(L"FIXTURE_BUNDLE") + L"\n");
    status = 1;
  }
  if (GetFileType(GetStdHandle(STD_INPUT_HANDLE)) != FILE_TYPE_CHAR) {
    out(L"standard input is not the NUL device\n");
    status = 1;
  }
  return status;
}

// The results that are only a text and an exit code.
struct CannedResult {
  std::wstring_view mode;
  std::wstring_view text;
  int exit_code;
};

constexpr CannedResult kCannedResults[] = {
    {L"pass", L"all good\n", 0},
    {L"fail", L"\nfirst reason\r\nsecond reason\n", 3},
    {L"skip", L"skipped: an earlier reason\nsome line\nskipped: no network here\n", kSkip},
    {L"group", L"[ RUN      ] Group/One\nskipped: Group/Two: cannot here\nskipped: Group/Three: nor this \u00FC\n", 0},
    {L"group-skips", L"skipped: Group/One: not here\nskipped: Group/Two: nor here\n", kSkip},
    {L"unicode", L"Gr\u00FC\u00DFe \u2713 \u4E2D\n", 1},
};

int plain(int argc, wchar_t** argv) {
  const std::wstring_view mode = argc > 1 ? argv[1] : L"";
  for (const CannedResult& canned : kCannedResults) {
    if (mode == canned.mode) {
      out(canned.text);
      return canned.exit_code;
    }
  }
  if (mode == L"hang") {
    // Says nothing: a slow start (Wine under emulation) may still be before any
    // line when the runner's time-out ends it.
    Sleep(INFINITE);
  }
  if (mode == L"both-streams") {
    out(L"to output\n");
    write(STD_ERROR_HANDLE, L"to error\n");
    out(L"to output again\n");
    return 2;
  }
  if (mode == L"quoting") {
    return quoting(argc, argv);
  }
  if (mode == L"surroundings") {
    return surroundings();
  }
  if (mode == L"expect-file" && argc == 3) {
    if (is_file(argv[2])) {
      return 0;
    }
    out(L"no file " + std::wstring(argv[2]) + L"\n");
    return 1;
  }
  out(L"fake_test: unknown mode\n");
  return 9;
}

}  // namespace

// The entry: the C runtime (or arch/arm64 on ARM64) passes the wide arguments.
int wmain(int argc, wchar_t** argv);
int wmain(int argc, wchar_t** argv) { return gtest_arguments(argc, argv) ? as_gtest(argc, argv) : plain(argc, argv); }
