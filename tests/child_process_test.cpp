// Splitting and quoting command lines, the child's creation flags, and the thin
// system calls of the child run.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "c_runtime_arguments.h"
#include "child_env_win.h"
#include "child_process.h"
#include "child_process_win.h"
#include "e2e/cases.h"

namespace {

// The C runtime's documented examples (the arguments after the program name),
// which its reference reading must give: a check of the reference itself.
TEST(CRuntimeReference, GivesTheDocumentedExamples) {
  struct Example {
    const wchar_t* line;
    ArgumentList arguments;
  };
  const Example examples[] = {
      {LR"(p "a b c" d e)", {L"a b c", L"d", L"e"}},
      {LR"(p "ab\"c" "\\" d)", {LR"(ab"c)", LR"(\)", L"d"}},
      {LR"(p a\\\b d"e f"g h)", {LR"(a\\\b)", L"de fg", L"h"}},
      {LR"(p a\\\"b c d)", {LR"(a\"b)", L"c", L"d"}},
      {LR"(p a\\\\"b c" d e)", {LR"(a\\b c)", L"d", L"e"}},
      {LR"(p a"b"" c d)", {LR"(ab" c d)"}},
  };
  for (const Example& example : examples) {
    EXPECT_EQ(c_runtime::arguments(example.line), example.arguments) << testing::PrintToString(example.line);
  }
  EXPECT_EQ(c_runtime::argv(LR"("C:\dir\"x a)"), (ArgumentList{LR"(C:\dir\x)", L"a"}));
  EXPECT_EQ(c_runtime::argv(L" --version x"), (ArgumentList{L"", L"--version", L"x"}));
}

// The raw lines of the end-to-end table, with the arguments the real runtime
// gave for each: the C runtime's documented rules give them too, and so does the
// launcher, which reads the program name as those rules do.
TEST(RawLines, AreReadAsTheRuntimeReadThem) {
  for (const e2e::RawLineCase& c : e2e::kRawLineCases) {
    const std::wstring line = e2e::whole_line(c);
    EXPECT_EQ(c_runtime::arguments(line), c.arguments) << c.name << ": " << testing::PrintToString(line);
    EXPECT_EQ(launcher_arguments(line), c.arguments) << c.name << ": " << testing::PrintToString(line);
    EXPECT_EQ(split_command_line(line), c_runtime::argv(line)) << c.name << ": " << testing::PrintToString(line);
  }
}

TEST(SplitCommandLine, KeepsEveryUtf16Unit) {
  // The units D800 and DC00 stand alone here, while U+1F600 is a valid surrogate pair on Windows.
  // A detour through another encoding could replace the lone ones, so the splitter has to pass the
  // units on as they are.
  const std::wstring odd = std::wstring(L"p \xD800x \xDC00 \U0001F600") + L" \x00FC";
  EXPECT_EQ(split_command_line(odd), (ArgumentList{L"p", L"\xD800x", L"\xDC00", L"\U0001F600", L"\x00FC"}));
}

TEST(LauncherArguments, DropTheProgramNameHoweverItIsSpelled) {
  EXPECT_EQ(launcher_arguments(LR"("C:\My Tools\tool.exe" --help "a b")"), (ArgumentList{L"--help", L"a b"}));
  EXPECT_EQ(launcher_arguments(LR"("C:\dir\"x a)"), (ArgumentList{L"a"}));
  EXPECT_EQ(launcher_arguments(L"tool.exe"), ArgumentList{});
  EXPECT_EQ(launcher_arguments(L" tool.exe"), ArgumentList{L"tool.exe"});
  EXPECT_EQ(launcher_arguments(L"   "), ArgumentList{});
  EXPECT_EQ(launcher_arguments(L""), ArgumentList{});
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

// An empty argument needs quotes or it would vanish from the line. A backslash at the end is
// doubled only if the argument is enclosed, where it would otherwise escape the closing quote.
// Before a literal quote the backslashes are doubled and one more is added, in either form: two
// become five. A line feed needs no quotes, because the splitter does not separate there.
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
  // One character below the limit leaves room for the null; at the limit the null would be one too
  // many.
  EXPECT_TRUE(fits_command_line_limit(std::wstring(kCommandLineLimit - 1, L'x')));
  EXPECT_FALSE(fits_command_line_limit(std::wstring(kCommandLineLimit, L'x')));
}

// TRUE ends the handling of the event, so the system's default handler, which would end the
// process, does not run. FALSE passes the event on to that handler.
TEST(ConsoleControlHandler, StaysForInterruptsAndLeavesTheRestToTheSystem) {
  EXPECT_EQ(console_control_handler(CTRL_C_EVENT), TRUE);
  EXPECT_EQ(console_control_handler(CTRL_BREAK_EVENT), TRUE);
  for (const DWORD event : std::initializer_list<DWORD>{CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
    EXPECT_EQ(console_control_handler(event), FALSE) << event;
  }
}

// The child shares what console the launcher has; without one, it gets none from
// launcher.exe and one without a window from the windowless launcher. The flags
// are the system's own constants, not the launcher's spelling of them.
TEST(ChildCreationFlags, ShareTheConsoleOrGiveTheChildNoWindow) {
  struct Case {
    bool has_console;
    bool windowless;
    DWORD flags;
  };
  // The first flag tells CreateProcessW that the environment block holds wide characters; without
  // it the block would be read as ANSI text. The second announces the extended form of the
  // start-up information.
  constexpr DWORD kShared = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  // The windowless setting matters only when there is no console to share. The two console flags
  // are never combined, as the system ignores CREATE_NO_WINDOW next to DETACHED_PROCESS.
  const Case cases[] = {
      {true, false, kShared},
      {true, true, kShared},
      {false, false, kShared | DETACHED_PROCESS},
      {false, true, kShared | CREATE_NO_WINDOW},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(child_creation_flags(c.has_console, c.windowless), c.flags)
        << "console " << c.has_console << ", windowless " << c.windowless;
  }
}

// A program of the GUI subsystem finds in its standard handles what its caller put
// in the start-up information, which two flags give other meanings. The values
// are of the kinds a caller passes: a hotkey (Ctrl+Alt+T), a monitor, handles.
TEST(StandardHandlesInUse, LeaveOutWhatTheStartUpFlagsSayIsNoHandle) {
  constexpr std::uint32_t kHasShellData = 0x400;  // newer headers' STARTF_HASSHELLDATA
  constexpr std::uintptr_t kNone = 0;
  constexpr auto kInvalid = static_cast<std::uintptr_t>(-1);
  constexpr std::uintptr_t kHotkey = 0x0654;  // the modifiers Ctrl and Alt (0x06) over the key T
  constexpr std::uintptr_t kMonitor = 0x10001;
  constexpr std::uintptr_t kIn = 0x44, kOut = 0x48, kErr = 0x4C;
  struct Case {
    const char* name;
    std::uint32_t startup_flags;
    StandardHandleValues values;
    // In the order of the values: input, output, error.
    std::array<bool, 3> in_use;
  };
  // Null and INVALID_HANDLE_VALUE are never in use. The hotkey flag rules out the input value
  // alone and the shell flag the output value alone. With both set only the error value is left,
  // which neither flag touches.
  const Case cases[] = {
      {"none", 0, {kNone, kNone, kNone}, {false, false, false}},
      {"INVALID_HANDLE_VALUE", STARTF_USESTDHANDLES, {kInvalid, kInvalid, kInvalid}, {false, false, false}},
      {"handles", STARTF_USESTDHANDLES, {kIn, kOut, kErr}, {true, true, true}},
      {"handles, no flags", 0, {kIn, kOut, kErr}, {true, true, true}},
      {"hotkey", STARTF_USEHOTKEY, {kHotkey, kNone, kNone}, {false, false, false}},
      {"hotkey, other handles", STARTF_USEHOTKEY, {kHotkey, kOut, kErr}, {false, true, true}},
      {"taskbar monitor", kHasShellData, {kNone, kMonitor, kNone}, {false, false, false}},
      {"taskbar monitor, other handles", kHasShellData, {kIn, kMonitor, kErr}, {true, false, true}},
      {"hotkey and monitor", STARTF_USEHOTKEY | kHasShellData, {kHotkey, kMonitor, kErr}, {false, false, true}},
      // Without its flag a value is taken for what it claims; the duplicate tells.
      {"hotkey value, no flag", 0, {kHotkey, kOut, kErr}, {true, true, true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(standard_handles_in_use(c.startup_flags, c.values), c.in_use) << c.name;
  }
}

// What the launcher has: its own standard handles as the system reports them.
TEST(DuplicateStandardHandles, MakesInheritableCopiesOfWhatThereIs) {
  const Result<StandardHandles> duplicates = duplicate_standard_handles(own_standard_handles(false), false);
  ASSERT_TRUE(duplicates.ok());
  // The order has to match the indexes of the duplicates: input, output, error.
  constexpr DWORD kStandard[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (std::size_t i = 0; i < 3; ++i) {
    const HANDLE own = GetStdHandle(kStandard[i]);
    const HANDLE copy = duplicates.value()[i].get();
    // A test run may itself lack a standard handle. Its place must then hold null, and the two
    // other places are still checked.
    if (own == nullptr || own == INVALID_HANDLE_VALUE) {
      EXPECT_EQ(copy, nullptr);
      continue;
    }
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, own);
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(copy, &flags));
    // Without the inherit flag the child could not be given the copy.
    EXPECT_NE(flags & HANDLE_FLAG_INHERIT, 0U);
    // Comparing the kind of file, such as disk, console or pipe, helps to notice copies that ended
    // up in the wrong place.
    EXPECT_EQ(GetFileType(copy), GetFileType(own));
  }
}

// A value that is no handle: launcher.exe fails the start, the windowless
// launcher's child goes without it and keeps the rest. (Not a handle the test
// closed: the first duplicate would be given its value again.)
TEST(DuplicateStandardHandles, LeaveOutWhatIsNoHandleOnlyWhenWindowless) {
  // Events give live handles that do not depend on how the test run was started.
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  const auto no_handle = reinterpret_cast<HANDLE>(std::uintptr_t{0x00FFFFF0});
  DWORD unused = 0;
  // The rest of the test means something only if this value names no handle in the process.
  ASSERT_FALSE(GetHandleInformation(no_handle, &unused)) << "the value names a live handle";
  const HANDLE other_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(other_event, nullptr);
  // The bad value sits in the middle, so the checks can tell whether the places on both sides of
  // it survive.
  const OwnStandardHandles own = {event, no_handle, other_event};

  const Result<StandardHandles> console = duplicate_standard_handles(own, false);
  ASSERT_FALSE(console.ok());
  EXPECT_EQ(console.error(), static_cast<std::uint32_t>(ERROR_INVALID_HANDLE));

  // Uses the same handles again, so the failed call above must have left the originals open.
  const Result<StandardHandles> windowless = duplicate_standard_handles(own, true);
  ASSERT_TRUE(windowless.ok());
  const HANDLE copy = windowless.value()[0].get();
  ASSERT_NE(copy, nullptr);
  // A different value means the child gets a handle of its own, and the test remains responsible
  // for closing the event.
  EXPECT_NE(copy, event);
  DWORD flags = 0;
  ASSERT_TRUE(GetHandleInformation(copy, &flags));
  EXPECT_NE(flags & HANDLE_FLAG_INHERIT, 0U);
  EXPECT_EQ(windowless.value()[1].get(), nullptr);
  const HANDLE after = windowless.value()[2].get();
  ASSERT_NE(after, nullptr) << "the handle after the one left out was dropped too";
  EXPECT_NE(after, other_event);
  ASSERT_TRUE(GetHandleInformation(after, &flags));
  EXPECT_NE(flags & HANDLE_FLAG_INHERIT, 0U);
  CloseHandle(event);
  CloseHandle(other_event);
}

TEST(CompareNamesIgnoringCase, IsOrdinalWithoutLetterCase) {
  EXPECT_EQ(compare_names_ignoring_case(L"SystemRoot", L"SYSTEMROOT"), 0);
  // The letter ü in both cases: folding has to reach beyond ASCII, unlike in a comparison that
  // maps only a to z.
  EXPECT_EQ(compare_names_ignoring_case(L"\x00FC", L"\x00DC"), 0);
  EXPECT_LT(compare_names_ignoring_case(L"A", L"b"), 0);
  EXPECT_GT(compare_names_ignoring_case(L"b", L"A"), 0);
  EXPECT_LT(compare_names_ignoring_case(L"A", L"AB"), 0);
}

// The ASCII shortcut must order every pair exactly as the system's table does.
TEST(CompareNamesIgnoringCase, OrdersAsCompareStringOrdinal) {
  // The marks [, _ and ` lie between the upper and lower case letters, so their order shows which
  // way letters are folded: _ sorts after a letter folded to upper case and before one folded to
  // lower case. The dotless i, the long s and the Kelvin sign are related to ASCII letters by
  // Unicode case mappings. No result is written down for them; the system's answer decides.
  const std::vector<std::wstring> names = {
      L"",  L"a", L"A",      L"ab",     L"aB_",    L"Path",     L"PATH",     L"path2",    L"_x",
      L"[", L"`", L"{",      L"\x00FC", L"\x00DC", L"a\x00FCb", L"A\x00DCB", L"a\x00FCc", L"\x0131",
      L"I", L"i", L"\x017F", L"S",      L"\x212A", L"K",        L"\xFF41",   L"\x7F"};
  // Only the direction is compared, since the size of a nonzero result carries no meaning.
  const auto sign = [](int value) { return (value > 0) - (value < 0); };
  for (const std::wstring& a : names) {
    // Runs over the whole list again, so each pair is tried in both orders and each name against
    // itself.
    for (const std::wstring& b : names) {
      // CompareStringOrdinal answers 1, 2 or 3 for less, equal or greater. Taking away CSTR_EQUAL,
      // which is 2, turns that into -1, 0 or 1.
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
  // The later A=2 replaces a=1, as names match without letter case, and the launcher's own
  // SystemRoot follows. The s suffix on the last literal keeps its two nulls, one for the entry
  // and one for the block.
  EXPECT_EQ(child_environment_block({{L"a=1"}, {L"A=2"}}), L"A=2\0SYSTEMROOT="s + *systemroot + L"\0\0"s);
  // SystemRoot is already there in another letter case, so its value stays and the launcher's is
  // not appended.
  EXPECT_EQ(child_environment_block({{}, {L"SystemRoot=mine"}}), L"SystemRoot=mine\0\0"sv);
}

}  // namespace
