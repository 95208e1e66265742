// Splitting and quoting command lines, the failure line, and the thin system
// calls of the child run.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_env_win.h"
#include "child_process.h"
#include "child_process_win.h"

namespace {

void expect_split(std::wstring_view line, const ArgumentList& expected) {
  EXPECT_EQ(split_command_line(line), expected) << testing::PrintToString(std::wstring(line));
}

TEST(SplitCommandLine, FollowsTheBackslashAndQuoteRules) {
  expect_split(L"", {});
  expect_split(L"   \t  ", {});
  expect_split(LR"(prog)", {L"prog"});
  expect_split(L" \tprog  a\tb  ", {L"prog", L"a", L"b"});
  expect_split(LR"(p "a b" c)", {L"p", L"a b", L"c"});
  expect_split(LR"(p "" x)", {L"p", L"", L"x"});
  expect_split(LR"(p a\b\\c)", {L"p", LR"(a\b\\c)"});
  expect_split(LR"(p a\"b)", {L"p", LR"(a"b)"});           // 1 backslash
  expect_split(LR"(p a\\"b c")", {L"p", LR"(a\b c)"});     // 2
  expect_split(LR"(p a\\\"b)", {L"p", LR"(a\"b)"});        // 3
  expect_split(LR"(p a\\\\"b c")", {L"p", LR"(a\\b c)"});  // 4
  expect_split(LR"(p "a""b" c)", {L"p", LR"(a"b c)"});     // "" inside quotes ends them
  expect_split(LR"(p """a""" b)", {L"p", LR"("a")", L"b"});
  expect_split(LR"(p a"b"" c d)", {L"p", LR"(ab")", L"c", L"d"});
  expect_split(LR"(p "open ended)", {L"p", L"open ended"});
  expect_split(LR"(p trailing\)", {L"p", LR"(trailing\)"});
  expect_split(L"p \"tab\tinside\"", {L"p", L"tab\tinside"});
  expect_split(L"p new\nline", {L"p", L"new\nline"});
}

TEST(SplitCommandLine, SplitsTheProgramNameByTheSameRules) {
  expect_split(LR"("C:\Program Files\tool.exe" a)", {LR"(C:\Program Files\tool.exe)", L"a"});
  expect_split(LR"(C:\a\"b c" d)", {LR"(C:\a"b)", L"c d"});
  expect_split(LR"("C:\x y\\" z)", {LR"(C:\x y\)", L"z"});
}

TEST(LauncherArguments, DropsTheProgramName) {
  EXPECT_EQ(launcher_arguments(LR"("C:\My Tools\tool.exe" --help "a b")"), (ArgumentList{L"--help", L"a b"}));
  EXPECT_EQ(launcher_arguments(L"tool.exe"), ArgumentList{});
  EXPECT_EQ(launcher_arguments(L"   "), ArgumentList{});
  EXPECT_EQ(launcher_arguments(L""), ArgumentList{});
}

TEST(SplitCommandLine, KeepsEveryUtf16Unit) {
  const std::wstring odd = std::wstring(L"p \xD800x \xDC00 \U0001F600") + L" \x00FC";
  EXPECT_EQ(split_command_line(odd), (ArgumentList{L"p", L"\xD800x", L"\xDC00", L"\U0001F600", L"\x00FC"}));
}

struct QuoteCase {
  const wchar_t* in;
  const wchar_t* out;
};

class QuoteArgument : public testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteArgument, EnclosesOnlyForBlanks) {
  EXPECT_EQ(quote_argument(GetParam().in), GetParam().out);
  // Whatever the form, the splitter reads the element back unchanged.
  EXPECT_EQ(launcher_arguments(L"p " + quote_argument(GetParam().in)), ArgumentList{GetParam().in});
}

INSTANTIATE_TEST_SUITE_P(Table, QuoteArgument,
                         testing::Values(QuoteCase{L"", LR"("")"}, QuoteCase{L"plain", L"plain"},
                                         QuoteCase{L"a b", LR"("a b")"}, QuoteCase{L"a\tb", L"\"a\tb\""},
                                         QuoteCase{LR"(aa"bb)", LR"(aa\"bb)"}, QuoteCase{LR"(C:\)", LR"(C:\)"},
                                         QuoteCase{LR"( C:\)", LR"(" C:\\")"},
                                         QuoteCase{LR"(C:\Program Files\node.exe)", LR"("C:\Program Files\node.exe")"},
                                         QuoteCase{LR"(a\\"b)", LR"(a\\\\\"b)"},
                                         QuoteCase{LR"(a b\\)", LR"("a b\\\\")"}, QuoteCase{LR"(a\b c)", LR"("a\b c")"},
                                         QuoteCase{LR"(")", LR"(\")"}, QuoteCase{LR"(" ")", LR"("\" \"")"},
                                         QuoteCase{L"line\nfeed", L"line\nfeed"},
                                         QuoteCase{L"\xD800 \U0001F600", L"\"\xD800 \U0001F600\""}));

TEST(ChildCommandLine, QuotesThePathsAndEveryArgument) {
  const LaunchPlan plain = plan_from_executable(LR"(C:\Tool\t.exe)");
  EXPECT_EQ(child_command_line(plain, {}), LR"(C:\Tool\node-runtime\node.exe C:\Tool\dist\index.cjs)");
  const LaunchPlan spaced = plan_from_executable(LR"(C:\My Tool\t.exe)");
  EXPECT_EQ(child_command_line(spaced, {L"", L"a b", L"x"}),
            LR"("C:\My Tool\node-runtime\node.exe" "C:\My Tool\dist\index.cjs" "" "a b" x)");
}

TEST(CommandLineLimit, CountsTheTerminatingNull) {
  EXPECT_TRUE(fits_command_line_limit(std::wstring(kCommandLineLimit - 1, L'x')));
  EXPECT_FALSE(fits_command_line_limit(std::wstring(kCommandLineLimit, L'x')));
}

TEST(ConsoleControlHandler, StaysForInterruptsAndLeavesTheRestToTheSystem) {
  EXPECT_EQ(console_control_handler(CTRL_C_EVENT), TRUE);
  EXPECT_EQ(console_control_handler(CTRL_BREAK_EVENT), TRUE);
  for (const DWORD event : std::initializer_list<DWORD>{CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
    EXPECT_EQ(console_control_handler(event), FALSE) << event;
  }
}

std::wstring format_message(DWORD code, DWORD language) {
  wchar_t buffer[300];
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, language,
                                buffer, 300, nullptr);
  while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n')) {
    --length;
  }
  return {buffer, length};
}

std::wstring text_of(std::uint32_t code) { return std::wstring(system_error_text(code).view()); }

TEST(SystemErrorText, IsTheSystemsMessageWithoutLineEnds) {
  const std::wstring text = text_of(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(text, format_message(ERROR_FILE_NOT_FOUND, 0x409));
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find_first_of(L"\r\n"), std::wstring::npos);
  // Inserts stay as they stand rather than failing the lookup.
  EXPECT_EQ(text_of(ERROR_BAD_EXE_FORMAT), format_message(ERROR_BAD_EXE_FORMAT, 0x409));
  EXPECT_NE(text_of(ERROR_BAD_EXE_FORMAT).find(L"%1"), std::wstring::npos);
}

TEST(SystemErrorText, FallsBackToTheNumberAndNamesAMissingCode) {
  EXPECT_EQ(text_of(999999), L"winapi error #999999");
  EXPECT_EQ(text_of(0xFFFFFFFF), L"winapi error #4294967295");
  EXPECT_EQ(text_of(0), L"invalid argument");
}

TEST(FailureLine, HasThePrefixAndOneLineFeed) {
  std::wstring line(failure_line_length(L"boom"), L'?');
  make_failure_line(L"boom", line.data());
  EXPECT_EQ(line, L"tavrin launcher: boom\n");
}

class TempFile : public testing::Test {
protected:
  void SetUp() override {
    wchar_t dir[MAX_PATH];
    wchar_t name[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, dir), 0U);
    ASSERT_NE(GetTempFileNameW(dir, L"fl", 0, name), 0U);
    path_ = name;
  }
  void TearDown() override { DeleteFileW(path_.c_str()); }
  std::string contents() const {
    const HANDLE file = CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    std::string bytes(1 << 17, '\0');
    DWORD read = 0;
    ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    CloseHandle(file);
    bytes.resize(read);
    return bytes;
  }
  std::wstring path_;
};

TEST_F(TempFile, FailureLineGoesToAFileAsUtf8InOneWrite) {
  const HANDLE file = CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const std::wstring text = L"fork/exec C:\\\u00DCber\\node.exe: " + text_of(ERROR_FILE_NOT_FOUND);
  write_failure_line(file, text);
  CloseHandle(file);

  const std::string expected_text =
      "tavrin launcher: fork/exec C:\\\xC3\x9C"
      "ber\\node.exe: ";
  std::string expected = expected_text;
  for (const wchar_t c : format_message(ERROR_FILE_NOT_FOUND, 0x409)) {
    expected += static_cast<char>(c);  // the system's texts are ASCII here
  }
  expected += '\n';
  EXPECT_EQ(contents(), expected);
}

// Short lines are made on the stack and long ones on the heap; both must arrive
// whole, in one piece, whatever the length in units or in UTF-8 bytes.
TEST_F(TempFile, FailureLinesOfEveryLengthArriveWhole) {
  const std::wstring prefix = L"tavrin launcher: ";
  for (const std::size_t line_units : {1000U, 1023U, 1024U, 1025U, 1100U, 30000U}) {
    for (const wchar_t unit : {L'a', L'\u00DC', L'\u20AC'}) {
      const std::wstring text(line_units - prefix.size() - 1, unit);
      const HANDLE file =
          CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
      ASSERT_NE(file, INVALID_HANDLE_VALUE);
      write_failure_line(file, text);
      CloseHandle(file);

      const std::string unit_bytes = unit == L'a' ? "a" : (unit == L'\u00DC' ? "\xC3\x9C" : "\xE2\x82\xAC");
      std::string expected = "tavrin launcher: ";
      for (std::size_t i = 0; i < text.size(); ++i) {
        expected += unit_bytes;
      }
      expected += '\n';
      const std::string written = contents();
      EXPECT_TRUE(written == expected) << line_units << " units of U+" << std::hex << static_cast<int>(unit) << std::dec
                                       << ": " << written.size() << " bytes written, " << expected.size()
                                       << " expected";
    }
  }
}

TEST(DuplicateStandardHandles, MakesInheritableCopiesOfWhatThereIs) {
  const Result<StandardHandles> duplicates = duplicate_standard_handles();
  ASSERT_TRUE(duplicates.ok());
  constexpr DWORD kStandard[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (std::size_t i = 0; i < 3; ++i) {
    const HANDLE own = GetStdHandle(kStandard[i]);
    const HANDLE copy = duplicates.value()[i].get();
    if (own == nullptr || own == INVALID_HANDLE_VALUE) {
      EXPECT_EQ(copy, nullptr);
      continue;
    }
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, own);
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(copy, &flags));
    EXPECT_NE(flags & HANDLE_FLAG_INHERIT, 0U);
    EXPECT_EQ(GetFileType(copy), GetFileType(own));
  }
}

TEST(CompareNamesIgnoringCase, IsOrdinalWithoutLetterCase) {
  EXPECT_EQ(compare_names_ignoring_case(L"SystemRoot", L"SYSTEMROOT"), 0);
  EXPECT_EQ(compare_names_ignoring_case(L"\x00FC", L"\x00DC"), 0);
  EXPECT_LT(compare_names_ignoring_case(L"A", L"b"), 0);
  EXPECT_GT(compare_names_ignoring_case(L"b", L"A"), 0);
  EXPECT_LT(compare_names_ignoring_case(L"A", L"AB"), 0);
}

// The ASCII shortcut must order every pair exactly as the system's table does.
TEST(CompareNamesIgnoringCase, OrdersAsCompareStringOrdinal) {
  const std::vector<std::wstring> names = {
      L"",  L"a", L"A",      L"ab",     L"aB_",    L"Path",     L"PATH",     L"path2",    L"_x",
      L"[", L"`", L"{",      L"\x00FC", L"\x00DC", L"a\x00FCb", L"A\x00DCB", L"a\x00FCc", L"\x0131",
      L"I", L"i", L"\x017F", L"S",      L"\x212A", L"K",        L"\xFF41",   L"\x7F"};
  const auto sign = [](int value) { return (value > 0) - (value < 0); };
  for (const std::wstring& a : names) {
    for (const std::wstring& b : names) {
      const int system =
          CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) -
          CSTR_EQUAL;
      EXPECT_EQ(sign(compare_names_ignoring_case(a, b)), sign(system))
          << testing::PrintToString(a) << " " << testing::PrintToString(b);
    }
  }
}

TEST(ChildEnvironmentBlock, IsTheFinalFormWithTheLaunchersSystemRoot) {
  const auto systemroot = own_environment_variable(L"SYSTEMROOT");
  ASSERT_TRUE(systemroot.has_value()) << "Wine gives every process SystemRoot";
  using namespace std::string_literals;
  using namespace std::string_view_literals;
  EXPECT_EQ(child_environment_block({{L"a=1"}, {L"A=2"}}), L"A=2\0SYSTEMROOT="s + *systemroot + L"\0\0"s);
  EXPECT_EQ(child_environment_block({{}, {L"SystemRoot=mine"}}), L"SystemRoot=mine\0\0"sv);
}

}  // namespace
