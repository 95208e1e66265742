#pragma once

// The child's command line and the launcher's failure line. Pure functions of
// their inputs; the system side lives in child_process_win.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "layout.h"

using ArgumentList = std::vector<std::wstring>;

// Every element of a command line, the program name included: blanks are spaces
// and tabs; 2n backslashes before a quote give n and the quote toggles quoting,
// 2n+1 give n and a literal quote; "" inside quotes is a literal quote that ends
// quoting; an open quote ends with the text. Every UTF-16 unit is kept.
ArgumentList split_command_line(std::wstring_view command_line);

// The launcher's own arguments: the split line without the program name.
ArgumentList launcher_arguments(std::wstring_view command_line);

// One element as the splitting rules read it back: enclosed in quotes only for a
// space or a tab, quotes escaped, trailing backslashes doubled only when enclosed.
std::wstring quote_argument(std::wstring_view argument);

// The runtime path, the entry script path and the arguments, each quoted, joined
// by single spaces.
std::wstring child_command_line(const LaunchPlan& plan, const ArgumentList& arguments);

// The system's limit for a command line, in UTF-16 units with the terminating null.
inline constexpr std::size_t kCommandLineLimit = 32767;

bool fits_command_line_limit(std::wstring_view command_line);

// The launcher stays through Ctrl+C and Ctrl+Break and leaves every other console
// event to the system's default handling.
bool handles_console_event(std::uint32_t event);

// The one line the launcher ever writes: the prefix, the text and a line feed.
inline constexpr std::wstring_view kFailurePrefix = L"tavrin launcher: ";
constexpr std::size_t failure_line_length(std::wstring_view text) { return kFailurePrefix.size() + text.size() + 1; }
// Writes it into `line`, which has room for failure_line_length(text) units.
void make_failure_line(std::wstring_view text, wchar_t* line);
