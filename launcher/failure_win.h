#pragma once

// The system side of the failure line: the system's text for an error code, and
// the line's sinks (standard error, whether a console, a file or a pipe, and the
// windowless launcher's message box).

#include <windows.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "failure.h"
#include "text_buffer.h"

// The text of a Windows error code as the failure line shows it, held in place:
// making it allocates nothing.
class SystemErrorText {
public:
  static constexpr std::size_t kCapacity = 300;
  explicit SystemErrorText(std::uint32_t code);
  [[nodiscard]] std::wstring_view view() const { return {text_.data(), length_}; }

private:
  bool read_system_message(std::uint32_t code);
  void append(std::wstring_view text);
  void append_decimal(std::uint32_t value);

  std::array<wchar_t, kCapacity> text_{};
  std::size_t length_ = 0;
};

inline SystemErrorText system_error_text(std::uint32_t code) { return SystemErrorText(code); }

// What failed, a colon and the system's text for the code.
std::wstring failure_text(std::wstring_view what, std::uint32_t code);

// The failure line for `text`, made in place for a short text, on the heap for a
// long one.
class FailureLine {
public:
  explicit FailureLine(std::wstring_view text) : line_(failure_line_length(text)) {
    make_failure_line(text, line_.data());
  }
  wchar_t* data() { return line_.data(); }
  // In units, the line feed included.
  [[nodiscard]] std::size_t size() const { return line_.size(); }

private:
  TextBuffer<wchar_t> line_;
};

// The failure line for `text` in one write: UTF-16 to a console, UTF-8 bytes to
// anything else, nothing without a handle. A short line is made without the heap.
// Whether the whole line was written: launcher.exe has nowhere else to report a
// failed write, the windowless launcher shows the line instead.
bool write_failure_line(HANDLE standard_error, std::wstring_view text);

// The windowless launcher's failure line: to `standard_error` where that takes
// it, or else in a message box titled `title` where failure_sink says someone can
// answer it: elsewhere (a service, a task that runs without a user) the launcher
// would never end. Returns once the box is answered, or at once. Like the line, a
// short one needs no heap.
void write_failure_windowless(const wchar_t* title, HANDLE standard_error, std::wstring_view text);
