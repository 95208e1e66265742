// What only the windowless launcher does while its child runs, in a file of its
// own so that launcher.exe does not carry it (the linker drops unused archive
// members, not unused functions of a member it needs).

#include "child_process_win.h"
#include "user32_win.h"

void wait_reading_messages(HANDLE process) {
  const HMODULE user32 = load_user32();
  auto* const post_message = user32_function<decltype(PostMessageW)>(user32, "PostMessageW");
  auto* const get_message = user32_function<decltype(GetMessageW)>(user32, "GetMessageW");
  auto* const peek_message = user32_function<decltype(PeekMessageW)>(user32, "PeekMessageW");
  auto* const wait = user32_function<decltype(MsgWaitForMultipleObjects)>(user32, "MsgWaitForMultipleObjects");
  if (post_message == nullptr || get_message == nullptr || peek_message == nullptr || wait == nullptr) {
    return;
  }
  // The first message read ends the start-up pointer; one posted to this thread
  // first lets the read return at once. A caller that asked for no feedback sees
  // no pointer, and nothing is read.
  STARTUPINFOW own{};
  own.cb = sizeof own;
  GetStartupInfoW(&own);
  MSG message{};
  if ((own.dwFlags & STARTF_FORCEOFFFEEDBACK) == 0 && post_message(nullptr, WM_NULL, 0, 0) != FALSE) {
    get_message(&message, nullptr, 0, 0);
  }
  // Nothing runs while nothing arrives: the wait returns for the child's end, for
  // a message, or for a failure, which the plain wait after this one reports. The
  // launcher has no window, so what arrives is a thread message that no window
  // procedure would take: reading it is handling it.
  do {
    while (peek_message(&message, nullptr, 0, 0, PM_REMOVE) != FALSE) {
    }
  } while (wait(1, &process, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0 + 1);
}
