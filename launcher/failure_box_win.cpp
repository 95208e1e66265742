// The windowless launcher's failure sink, in a file of its own so that
// launcher.exe, which never shows a window, does not carry it (the linker drops
// unused archive members, not unused functions of a member it needs).

#include "failure_win.h"
#include "user32_win.h"

namespace {

// The window station's "visible" flag is what tells an interactive desktop from
// a service's or an unattended task's, where a message box would wait forever.
bool on_interactive_desktop(HMODULE user32) {
  auto* const window_station = user32_function<decltype(GetProcessWindowStation)>(user32, "GetProcessWindowStation");
  auto* const object_information =
      user32_function<decltype(GetUserObjectInformationW)>(user32, "GetUserObjectInformationW");
  if (window_station == nullptr || object_information == nullptr) {
    return false;
  }
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  return object_information(window_station(), UOI_FLAGS, &flags, sizeof flags, &needed) != FALSE &&
         (flags.dwFlags & WSF_VISIBLE) != 0;
}

}  // namespace

void show_failure_box(const wchar_t* title, std::wstring_view text) {
  const HMODULE user32 = load_user32();
  auto* const message_box = user32_function<decltype(MessageBoxW)>(user32, "MessageBoxW");
  if (message_box == nullptr || !on_interactive_desktop(user32)) {
    return;
  }
  // The line as the box shows it: its line feed gives way to the terminating null.
  FailureLine line(text);
  line.data()[line.size() - 1] = L'\0';
  message_box(nullptr, line.data(), title, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}
