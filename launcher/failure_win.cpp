/*
 * Turns Windows error codes into text and writes the failure line to standard error.
 * SystemErrorText asks the system for a message in each language in turn and falls back to the
 * bare number. write_failure_line sends the line in the encoding that suits the handle, and counts
 * a partial write as a failure.
 */
#include "failure_win.h"

#include <algorithm>

#include "failure.h"
#include "unique_handle.h"

namespace {

// MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), then the user's default.
constexpr DWORD kMessageLanguages[] = {0x409, 0};

}  // namespace

SystemErrorText::SystemErrorText(std::uint32_t code) {
  // The system's own text for 0 says that the operation succeeded, which would be misleading in a
  // failure line.
  if (code == 0) {
    append(L"invalid argument");
  } else if (!read_system_message(code)) {
    append(L"winapi error #");
    append_decimal(code);
  }
}

bool SystemErrorText::read_system_message(std::uint32_t code) {
  for (const DWORD language : kMessageLanguages) {
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, language,
                                  text_.data(), static_cast<DWORD>(text_.size()), nullptr);
    if (length > 0) {
      // System messages end in a line break, but the failure line adds its own: "Access is
      // denied.\r\n" goes from 19 units to 17.
      while (length > 0 && (text_[length - 1] == L'\r' || text_[length - 1] == L'\n')) {
        --length;
      }
      length_ = length;
      return true;
    }
  }
  return false;
}

void SystemErrorText::append(std::wstring_view text) {
  length_ = static_cast<std::size_t>(std::copy(text.begin(), text.end(), text_.data() + length_) - text_.data());
}

// Spelled out rather than with the C runtime's printf, which is large.
void SystemErrorText::append_decimal(std::uint32_t value) {
  // Ten digits hold the largest value, 4294967295. They are filled from the back: 87 stores 7,
  // then 8 before it.
  std::array<wchar_t, 10> digits{};
  auto* first = digits.end();
  do {
    *--first = static_cast<wchar_t>(L'0' + value % 10);
    value /= 10;
  } while (value != 0);
  append({first, digits.end()});
}

std::wstring failure_text(std::wstring_view what, std::uint32_t code) {
  std::wstring text(what);
  text += L": ";
  text += system_error_text(code).view();
  return text;
}

bool write_failure_line(HANDLE standard_error, std::wstring_view text) {
  if (!is_present(standard_error)) {
    return false;
  }
  FailureLine line(text);
  const auto units = static_cast<DWORD>(line.size());
  DWORD written = 0;
  DWORD mode = 0;
  // GetConsoleMode succeeds only for a console handle, so a file or pipe goes on to the UTF-8
  // branch.
  if (GetConsoleMode(standard_error, &mode) != FALSE) {
    return WriteConsoleW(standard_error, line.data(), units, &written, nullptr) != FALSE && written == units;
  }
  const int size = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(units), nullptr, 0, nullptr, nullptr);
  TextBuffer<char> bytes(static_cast<std::size_t>(size > 0 ? size : 0));
  WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(units), bytes.data(), size, nullptr, nullptr);
  const auto byte_count = static_cast<DWORD>(bytes.size());
  return WriteFile(standard_error, bytes.data(), byte_count, &written, nullptr) != FALSE && written == byte_count;
}
