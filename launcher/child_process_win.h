#pragma once

// The system side of the child run: the console handler, the start, the wait,
// and the text and write of the failure line.

#include <windows.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "child_env.h"
#include "child_env_win.h"
#include "child_process.h"
#include "result.h"
#include "unique_handle.h"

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

// The failure line for `text` in one write: UTF-16 to a console, UTF-8 bytes to
// anything else, nothing without a handle. A short line is made without the heap.
// The result is ignored: there is nowhere left to report it.
void write_failure_line(HANDLE standard_error, std::wstring_view text);

BOOL WINAPI console_control_handler(DWORD event);

// Inheritable duplicates of the launcher's standard handles, in the order input,
// output, error; null where the launcher has none.
using StandardHandles = std::array<UniqueHandle, 3>;
Result<StandardHandles> duplicate_standard_handles();

// How a child run ended: the child's exit code, or the launcher's own failure text.
struct ChildExit {
  std::uint32_t exit_code = 0;
  std::wstring failure;
};

// Starts the runtime, waits for it and reads its exit code.
ChildExit run_child(const LaunchPlan& plan, const EnvironmentList& environment, const ArgumentList& arguments);
