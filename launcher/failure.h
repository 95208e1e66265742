#pragma once

// The launcher's one line of output: the text of a failure, as a pure function
// of that text. Its sinks (a console, a file or pipe, a message box) are in
// failure_win.

#include <cstddef>
#include <string_view>

// The one line the launcher ever writes: the prefix, the text and a line feed.
inline constexpr std::wstring_view kFailurePrefix = L"tavrin launcher: ";
constexpr std::size_t failure_line_length(std::wstring_view text) { return kFailurePrefix.size() + text.size() + 1; }
// Writes it into `line`, which has room for failure_line_length(text) units.
void make_failure_line(std::wstring_view text, wchar_t* line);
