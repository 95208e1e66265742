// What only the windowless launcher does while its child runs, in a file of its
// own so that launcher.exe does not carry it (the linker drops unused archive
// members, not unused functions of a member it needs).

#include "child_process_win.h"
#include "user32_win.h"

void end_start_feedback() {
  // A caller that asked for no feedback sees none; user32 is not worth loading then.
  STARTUPINFOW own{};
  own.cb = sizeof own;
  GetStartupInfoW(&own);
  if ((own.dwFlags & STARTF_FORCEOFFFEEDBACK) != 0) {
    return;
  }
  const HMODULE user32 = load_user32();
  auto* const post_message = user32_function<decltype(PostMessageW)>(user32, "PostMessageW");
  auto* const get_message = user32_function<decltype(GetMessageW)>(user32, "GetMessageW");
  if (post_message == nullptr || get_message == nullptr) {
    return;
  }
  // The first message read ends the feedback; one posted to this thread first
  // lets the read return at once.
  MSG message{};
  if (post_message(nullptr, WM_NULL, 0, 0) != FALSE) {
    get_message(&message, nullptr, 0, 0);
  }
}
