// The windowless launcher's failure sinks, in a file of its own so that
// launcher.exe, which never shows a window, does not carry it (the linker drops
// unused archive members, not unused functions of a member it needs).

#include "failure_win.h"
#include "user32_win.h"

namespace {

std::optional<std::uint32_t> own_session() {
  DWORD session = 0;
  if (ProcessIdToSessionId(GetCurrentProcessId(), &session) == FALSE) {
    return std::nullopt;
  }
  return session;
}

// The flags of the launcher's window station (WSF_VISIBLE among them); none when
// they cannot be read.
std::uint32_t window_station_flags(HMODULE user32) {
  auto* const window_station = user32_function<decltype(GetProcessWindowStation)>(user32, "GetProcessWindowStation");
  auto* const object_information =
      user32_function<decltype(GetUserObjectInformationW)>(user32, "GetUserObjectInformationW");
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  if (window_station == nullptr || object_information == nullptr ||
      object_information(window_station(), UOI_FLAGS, &flags, sizeof flags, &needed) == FALSE) {
    return 0;
  }
  return flags.dwFlags;
}

}  // namespace

void write_failure_windowless(const wchar_t* title, HANDLE standard_error, std::wstring_view text) {
  HMODULE user32 = nullptr;
  const FailureSink sink = failure_sink(write_failure_line(standard_error, text), own_session(), [&user32] {
    user32 = load_user32();
    return window_station_flags(user32);
  });
  auto* const message_box = user32_function<decltype(MessageBoxW)>(user32, "MessageBoxW");
  if (sink != FailureSink::message_box || message_box == nullptr) {
    return;
  }
  // The line as the box shows it: its line feed gives way to the terminating null.
  FailureLine line(text);
  line.data()[line.size() - 1] = L'\0';
  message_box(nullptr, line.data(), title, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}
