#pragma once

// The end-to-end cases as plain data, one table per kind of check, read by every
// architecture's checks (see launch.h for the words they are written in).
//
// The tables are not inline variables: clang guards the start-up of those with
// __cxa_guard_acquire, which the ARM64 build has no C++ library for. Each file
// that includes this header has its own copy, made at start-up without a guard.

#include <windows.h>

#include <string>
#include <vector>

#include "launch.h"
#include "random_arguments.h"

namespace e2e {

// --- Arguments --------------------------------------------------------------------

// Given to the launcher each enclosed (see enclosed_command_line).
struct ArgumentCase {
  const char* name;
  Strings arguments;
  const wchar_t* child_tail;  // the child's command line after the runtime and entry script paths
};

const std::vector<ArgumentCase> kArgumentCases = {
    {"None", {}, L""},
    {"Empty", {L""}, LR"("")"},
    {"EmptyBetween", {L"a", L"", L"b"}, LR"(a "" b)"},
    {"Spaces", {L"a b", L" lead", L"trail "}, LR"("a b" " lead" "trail ")"},
    {"Tabs", {L"a\tb", L"\t"}, L"\"a\tb\" \"\t\""},
    {"EmbeddedQuotes", {LR"(say "hi")", LR"(a"b)", LR"(")"}, LR"("say \"hi\"" a\"b \")"},
    {"TrailingBackslashes", {LR"(C:\dir\)", LR"(C:\my dir\)", LR"(a b\\)"}, LR"(C:\dir\ "C:\my dir\\" "a b\\\\")"},
    {"BackslashesBeforeQuotes", {LR"(a\"b)", LR"(a\\"b)", LR"(a \\" b)"}, LR"(a\\\"b a\\\\\"b "a \\\\\" b")"},
    {"LineFeedIsNotABlank", {L"line\nfeed"}, L"line\nfeed"},
    {"NonAscii",
     {L"\u00DCn\u00EFc\u00F8d\u00E9", L"\u65E5\u672C \u8A9E", L"\U0001F600"},
     L"\u00DCn\u00EFc\u00F8d\u00E9 \"\u65E5\u672C \u8A9E\" \U0001F600"},
    {"UnpairedSurrogates", {L"\xD800", L"x\xDC00y", L"\xDC00 \xD83D"}, L"\xD800 x\xDC00y \"\xDC00 \xD83D\""},
};

// Command lines as callers write them, with the program name apart: the launcher
// is given PROGRAM REST, and the runtime started directly, the reference, PROGRAM
// "SCRIPT" REST, so that both read the same REST after the same program name.
// What the application must receive is what that direct start gives it; the
// arguments column is what the runtime (x64 and ARM64) showed for each row, which
// the checks with the real runtime hold to and the C runtime's documented rules
// (tests/c_runtime_arguments.h) must give too. Each rule at its boundaries: the
// program name's own rule, runs of quotes in and out of quotes, backslashes
// before single and doubled quotes, a quoted stretch left open, blanks of both
// kinds, empty arguments.
struct RawLineCase {
  const char* name;
  const wchar_t* program;  // the program name as written; a quote in it is closed
  const wchar_t* rest;     // the rest of the line: empty, or from the blank that ends the program name
  Strings arguments;       // what the application receives
};

const std::vector<RawLineCase> kRawLineCases = {
    // The program name: quotes only switch quoting, backslashes are literal.
    {"ProgramNameOnly", L"tool.exe", L"", {}},
    {"QuotedProgramNameWithSpaces", LR"("C:\Program Files\tool.exe")", LR"( --flag "a b")", {L"--flag", L"a b"}},
    {"ProgramNameBackslashBeforeQuoteIsLiteral", LR"("C:\dir\"x)", L" a", {L"a"}},
    {"ProgramNameQuotedInTheMiddle", LR"(C:\a\"b c")", L" d", {L"d"}},
    {"ProgramNameEmptyQuotes", LR"("")", L" a b", {L"a", L"b"}},
    // A blank first: the program name is empty and every element is an argument.
    {"BlankFirst", L"", L" --version x", {L"--version", L"x"}},
    {"TabsFirst", L"", L"\t\ttool.exe a", {L"tool.exe", L"a"}},
    {"BlanksOnly", L"", L" \t  ", {}},
    // Blanks: spaces and tabs alone, inside quotes or out; a line feed is none.
    {"Blanks", L"tool.exe", L"  a\t b \t\"c\td\" e\nf \"g\nh\" ", {L"a", L"b", L"c\td", L"e\nf", L"g\nh"}},
    // Backslashes: halved before a quote, an odd one escaping it; literal elsewhere.
    {"BackslashesBeforeAQuote",
     L"tool.exe",
     LR"( a\"b a\\"b c" a\\\"b a\\\\"b c")",
     {LR"(a"b)", LR"(a\b c)", LR"(a\"b)", LR"(a\\b c)"}},
    {"BackslashesElsewhereAreLiteral",
     L"tool.exe",
     LR"( \\srv\share\ x\\ "C:\my dir\\")",
     {LR"(\\srv\share\)", LR"(x\\)", LR"(C:\my dir\)"}},
    // Doubled quotes inside quotes: one literal quote, and quoting goes on.
    {"DoubledQuoteInsideQuotes",
     L"tool.exe",
     LR"( "a""b c" "say ""hi"" now" next)",
     {LR"(a"b c)", LR"(say "hi" now)", L"next"}},
    {"DoubledQuoteAfterAQuotedStretch", L"tool.exe", LR"( a"b"" c d)", {LR"(ab" c d)"}},
    {"OpenAfterADoubledQuote", L"tool.exe", LR"( "x"" y)", {LR"(x" y)"}},
    {"OddBackslashesBeforeADoubledQuote", L"tool.exe", LR"( "a\"" b")", {LR"(a")", L"b"}},
    {"EvenBackslashesBeforeADoubledQuote", L"tool.exe", LR"( "a\\"" b")", {LR"(a\" b)"}},
    {"ThreeBackslashesBeforeADoubledQuote", L"tool.exe", LR"( "a\\\"" b" c)", {LR"(a\")", L"b c"}},
    // Runs of quotes in and out of quotes, and empty arguments among others.
    {"RunsOfQuotes", L"tool.exe", LR"( "" x """a""" """" """""" y)", {L"", L"x", LR"("a")", LR"(")", LR"("")", L"y"}},
    {"FiveQuotesLeaveQuotingOn", L"tool.exe", LR"( """"" a)", {LR"("" a)"}},
    {"DoubledQuoteOutsideQuotes", L"tool.exe", LR"( a""b c)", {L"ab", L"c"}},
    {"EmptyArgumentsBetweenOthers", L"tool.exe", LR"( "" a "" b "")", {L"", L"a", L"", L"b", L""}},
    {"UnterminatedQuote", L"tool.exe", LR"( "open ended)", {L"open ended"}},
    {"NonAscii",
     L"tool.exe",
     L" \"\u00DCn\u00EF \"\"c\u00F8\"\" d\u00E9\" \U0001F600",
     {L"\u00DCn\u00EF \"c\u00F8\" d\u00E9", L"\U0001F600"}},
};

inline std::wstring whole_line(const RawLineCase& c) { return std::wstring(c.program) + c.rest; }

// What the launcher's child must receive for a raw line: the row's arguments,
// each spelled as the child's command line spells it.
inline ExpectedChild expected_child_for(const TemporaryInstallation& installation, const RawLineCase& c) {
  return {VectorCheck(installation).expected_child_line(c.arguments), installation.child_argv(c.arguments)};
}

// --- Environment ------------------------------------------------------------------

// The given entries are checked first by starting the stand-in straight from the
// harness: it must see them as they are, so every difference is the launcher's doing.
struct EnvironmentCase {
  const char* name;
  ModuleDirectory modules;
  Strings given;     // after the control entries; "{root}" stands for the installation root
  Strings expected;  // the child's whole environment after the control entries
};

const Strings kInheritedOpenssl = {L"OPENSSL_CONF=C:\\old\\openssl.cnf", L"A=1", L"openssl_modules=C:\\old\\modules"};

const std::vector<EnvironmentCase> kEnvironmentCases = {
    {"LowerCaseDistDirIsReplaced",
     ModuleDirectory::absent,
     {L"daxo_dist_dir=C:\\elsewhere", L"A=1"},
     {L"A=1", L"DAXO_DIST_DIR={root}"}},
    {"OpensslModuleDirectory",
     ModuleDirectory::directory,
     kInheritedOpenssl,
     {L"A=1", L"DAXO_DIST_DIR={root}", L"OPENSSL_MODULES={root}\\openssl\\lib\\ossl-modules",
      L"OPENSSL_CONF={root}\\openssl\\openssl.cnf"}},
    {"OpensslModulesIsAFile",
     ModuleDirectory::file,
     kInheritedOpenssl,
     {L"OPENSSL_CONF=C:\\old\\openssl.cnf", L"A=1", L"openssl_modules=C:\\old\\modules", L"DAXO_DIST_DIR={root}"}},
    {"NoOpenssl",
     ModuleDirectory::absent,
     kInheritedOpenssl,
     {L"OPENSSL_CONF=C:\\old\\openssl.cnf", L"A=1", L"openssl_modules=C:\\old\\modules", L"DAXO_DIST_DIR={root}"}},
    {"DuplicateNamesKeepTheFirstInItsPlace",
     ModuleDirectory::absent,
     {L"Path=C:\\one", L"A=1", L"B=2", L"PATH=C:\\two", L"a=3"},
     {L"Path=C:\\one", L"A=1", L"B=2", L"DAXO_DIST_DIR={root}"}},
    {"DriveEntriesKeptInOrder",
     ModuleDirectory::absent,
     {L"=D:=D:\\y", L"=C:=C:\\x", L"A=1", L"=::=::\\"},
     {L"=D:=D:\\y", L"=C:=C:\\x", L"A=1", L"=::=::\\", L"DAXO_DIST_DIR={root}"}},
};

// Blocks a caller may hand a process, judged by the real runtime: what the
// application's process.env finds for every name of the block must be the same
// through the launcher as when the runtime is started directly with the block,
// but for the launcher's own variables (see direct_start.h). Shells that bring
// their own environment to Windows pass a name twice in two letter cases.
struct CallerBlockCase {
  const char* name;
  Strings entries;  // after the harness's control entries
  bool with_system_root = true;
};

const std::vector<CallerBlockCase> kCallerBlockCases = {
    {"RepeatedNamesInAsciiCase", {L"Path=first", L"A=1", L"PATH=second", L"foo=lower", L"FOO=upper", L"path=third"}},
    {"RepeatedNamesInNonAsciiCase",
     {L"\u00DCber=1", L"\u00FCber=2", L"\u0434\u043E\u043C=1", L"\u0414\u041E\u041C=2",
      L"\u03C3\u03AF\u03B3\u03BC\u03B1=1", L"\u03A3\u038A\u0393\u039C\u0391=2"}},
    {"RepeatedNameWhoseFirstValueIsEmpty", {L"EMPTY_FIRST=", L"empty_first=second", L"B=1"}},
    {"DriveEntries", {L"=C:=C:\\first", L"A=1", L"=c:=C:\\second", L"=D:=D:\\x"}},
    {"CallersOwnInstallationVariables",
     {L"daxo_dist_dir=C:\\elsewhere", L"openssl_conf=C:\\mine.cnf", L"Openssl_Modules=C:\\mods", L"A=1"}},
    {"NoSystemRoot", {L"A=1", L"a=2"}, false},
};

// --- Exit codes -------------------------------------------------------------------

// Given to the stand-in as E2E_EXIT_CODE; the launcher must exit with each, all 32 bits.
const std::vector<DWORD> kExitCodes = {0U, 3U, 255U, 0xC000013AU, 0xFFFFFFFFU};

// --- Failures -----------------------------------------------------------------------

// Run in an installation named kSpacedDirectoryName: the failure line holds the
// runtime's path, spaces and non-ASCII letters included, in UTF-8.
struct MissingRuntimeCase {
  const char* name;
  const wchar_t* removed;  // relative to the root
  DWORD error;
};

const std::vector<MissingRuntimeCase> kMissingRuntimeCases = {
    {"NoDirectory", L"node-runtime", ERROR_PATH_NOT_FOUND},
    {"NoFile", L"node-runtime\\node.exe", ERROR_FILE_NOT_FOUND},
};

// Failures of the C++ runtime, forced in a program linked like launcher.exe
// (runtime_failure_probe.cpp): each must end with the failure line and exit code 1.
struct RuntimeFailureCase {
  const char* name;
  const wchar_t* failure;  // the probe's argument
};

const std::vector<RuntimeFailureCase> kRuntimeFailureCases = {
    {"Allocation", L"allocation"},
    {"ArrayAllocation", L"array_allocation"},
    {"AlignedAllocation", L"aligned_allocation"},
    {"StringLength", L"string_length"},
    {"VectorLength", L"vector_length"},
    {"EmptyFunction", L"empty_function"},
};

// --- Standard handles -------------------------------------------------------------

// The launcher is started as a caller without a console starts it, detached
// (whatever console the test program itself has: a runner may give it one): the
// child of launcher.exe gets no console either, while the child of the windowless
// launcher gets one without a window, whose handles stand in for those the caller
// did not give (see console_state below).
struct StandardHandleCase {
  const char* name;
  bool with_stdin;
  bool with_stdout_and_stderr;
  bool reads_stdin;  // the child reads its standard input to the end; it must hold kStdinBytes
  Strings kinds;     // stdin, stdout, stderr as the child of launcher.exe sees them
  Strings windowless_kinds;
  const wchar_t* stdout_write;  // how the child's write to its standard output went
  const wchar_t* windowless_stdout_write;
};

const std::vector<StandardHandleCase> kStandardHandleCases = {
    {"AllThreeAreTheCallers", true, true, true, {L"disk", L"disk", L"disk"}, {L"disk", L"disk", L"disk"}, L"ok", L"ok"},
    {"NoInputOutputToAFile",
     false,
     true,
     false,
     {L"none", L"disk", L"disk"},
     {L"char", L"disk", L"disk"},
     L"ok",
     L"ok"},
    {"NoneAtAll", false, false, false, {L"none", L"none", L"none"}, {L"char", L"char", L"char"}, L"error 6", L"ok"},
};

// A case as the launcher under test runs it, and what that launcher's child must
// report: each suite has only its checks of these to write.
struct StandardHandleRun {
  Launch launch;
  DWORD exit_code;
  Strings kinds;  // stdin, stdout, stderr as the child sees them
  std::wstring stdin_bytes;
  std::wstring stdout_write;
  std::string stdout_bytes;  // what reaches the caller's standard output
};

inline StandardHandleRun standard_handle_run(const StandardHandleCase& c) {
  // Non-ASCII, so that a write re-encoded anywhere on the way shows.
  const std::wstring text = L"from the runtime \u00DCn\u00EFc\u00F8d\u00E9\n";
  const bool windowless = windowless_expected();
  StandardHandleRun run{.launch = {.environment = {L"E2E_STDOUT_TEXT=" + text, L"E2E_EXIT_CODE=7"},
                                   .with_stdin = c.with_stdin,
                                   .with_stdout_and_stderr = c.with_stdout_and_stderr,
                                   .creation_flags = DETACHED_PROCESS},
                        .exit_code = 7,
                        .kinds = windowless ? c.windowless_kinds : c.kinds,
                        .stdin_bytes = c.reads_stdin ? widen_bytes(kStdinBytes) : L"none",
                        .stdout_write = windowless ? c.windowless_stdout_write : c.stdout_write,
                        .stdout_bytes = c.with_stdout_and_stderr ? utf8(text) : ""};
  if (c.reads_stdin) {
    run.launch.environment.emplace_back(L"E2E_READ_STDIN=1");
  }
  return run;
}

// --- Console state ------------------------------------------------------------------

// A caller of the GUI subsystem (e2e_gui_parent, as Explorer, a shortcut or a
// scheduler) starts the stand-in with these creation flags, directly and through
// each launcher. launcher.exe must leave the child exactly as the direct start
// does; the windowless launcher must leave it a console without a window.
struct CallerCase {
  const char* name;
  DWORD flags;
  bool direct_console;  // what the direct start gives the stand-in
  bool direct_window;
};

const std::vector<CallerCase> kCallerCases = {
    {"NoFlags", 0, true, true},
    {"NewConsole", CREATE_NEW_CONSOLE, true, true},
    {"NoWindow", CREATE_NO_WINDOW, true, false},
    {"Detached", DETACHED_PROCESS, false, false},
};

// --- Started by the shell ---------------------------------------------------------------

// How the shell starts a program of the GUI subsystem in ways that put something
// other than handles where its standard handles would be (e2e_gui_parent's
// E2E_SHELL_START): a shortcut's hotkey in hStdInput, the taskbar's monitor in
// hStdOutput; or a caller hands it a value that is no handle among its standard
// handles. The windowless launcher must run the application all the same.
struct ShellStartCase {
  const char* name;
  const wchar_t* shell_start;
};

const std::vector<ShellStartCase> kShellStartCases = {
    {"ShortcutHotkey", L"hotkey"},
    {"TaskbarMonitor", L"monitor"},
    {"ValueThatIsNoHandle", L"stale"},
};

// --- Ctrl+C -------------------------------------------------------------------------

// Sent by e2e_driver on a console of its own, with the launcher started on it
// (see TemporaryInstallation::ctrl_c_run).
struct CtrlCCase {
  const char* name;
  const wchar_t* on_ctrl_c;   // what the stand-in does, see runtime_stand_in.cpp
  const char* driver_report;  // see e2e_driver.cpp
};

// The stand-in's exit code once it has handled Ctrl+C: not 0, which a launcher
// killed by Ctrl+C gives too under Wine.
constexpr DWORD kCtrlCExitCode = 0x2A;

const std::vector<CtrlCCase> kCtrlCCases = {
    {"ChildHandlesItAndExitsLater", L"handle", "stayed: yes\nexit: 0x0000002A\n"},
    {"ChildDiesOfIt", L"die", "stayed: yes\nexit: 0xC000013A\n"},
};

}  // namespace e2e
