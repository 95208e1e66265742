#pragma once

// The launcher's one line of output: the text of a failure, as a pure function
// of that text. Its sinks (a console, a file or pipe, a message box) are in
// failure_win.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// The one line the launcher ever writes: the prefix, the text and a line feed.
inline constexpr std::wstring_view kFailurePrefix = L"tavrin launcher: ";
constexpr std::size_t failure_line_length(std::wstring_view text) { return kFailurePrefix.size() + text.size() + 1; }
// Writes it into `line`, which has room for failure_line_length(text) units.
void make_failure_line(std::wstring_view text, wchar_t* line);

// Where the windowless launcher's failure line ends up.
enum class FailureSink { standard_error, message_box, nowhere };

// The line goes to standard error where one takes it. A program of the GUI
// subsystem may have none, or be handed a console's handles it cannot write to
// (a script's, from outside the console); then it shows a message box, but only
// where someone can answer it: never in session 0, where services run and nobody
// has seen a window since Windows Vista (`session`, none when unknown), and only
// on a window station marked visible. The station is asked last, through
// `station_flags`, because that needs user32, which a service never loads for this.
template <class StationFlags>
FailureSink failure_sink(bool written_to_standard_error, std::optional<std::uint32_t> session,
                         StationFlags&& station_flags) {
  constexpr std::uint32_t kVisible = 0x0001;  // WSF_VISIBLE
  if (written_to_standard_error) {
    return FailureSink::standard_error;
  }
  if (session == 0U || (station_flags() & kVisible) == 0) {
    return FailureSink::nowhere;
  }
  return FailureSink::message_box;
}
