// stdio_relay COMMAND [ARGUMENTS...]
//
// Runs the rest of its own command line, verbatim, as a child process and ends
// with the child's exit code, all 32 bits. Where one of its own standard handles
// is a pipe, the child gets a pipe made by CreatePipe instead and the relay copies
// the data across; consoles, files and devices reach the child unchanged.
//
// Under Wine a pipe handed over from the Unix side is not a pipe that libuv can
// open (node.exe stops with EBADF on it), while a pipe made on the Windows side
// works. So `wine64 stdio_relay.exe launcher.exe ... | cat` runs where the same
// line without the relay fails.

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "unique_handle.h"

namespace {

constexpr DWORD kCopyBufferSize = 64 * 1024;
constexpr std::wstring_view kBlanks = L" \t";

void write_error(std::string_view text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

[[noreturn]] void fail(const char* what, DWORD code) {
  char line[160];
  const int length = std::snprintf(line, sizeof line, "stdio_relay: %s (error %lu)\n", what, code);
  write_error({line, static_cast<std::size_t>(std::clamp(length, 0, static_cast<int>(sizeof line) - 1))});
  ExitProcess(1);
}

// The relay's command line after its program name, which ends at the closing
// quote when it starts with one and at the first blank otherwise.
std::wstring_view command_after_program_name(std::wstring_view line) {
  std::size_t end = 0;
  if (line.starts_with(L'"')) {
    end = line.find(L'"', 1);
    end = end == std::wstring_view::npos ? line.size() : end + 1;
  } else {
    end = std::min(line.find_first_of(kBlanks), line.size());
  }
  const std::size_t start = line.find_first_not_of(kBlanks, end);
  return start == std::wstring_view::npos ? std::wstring_view{} : line.substr(start);
}

// Ctrl+C reaches the child through the shared console; the relay stays to pass
// on whatever exit code the child chooses.
BOOL WINAPI keep_running(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE; }

bool write_all(HANDLE sink, const char* data, DWORD size) {
  while (size > 0) {
    DWORD written = 0;
    if (WriteFile(sink, data, size, &written, nullptr) == FALSE || written == 0) {
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

// One direction of a relayed stream. `pipe_end` is the relay's end of the new
// pipe (the source for output, the sink for input); closing it when the copy
// stops tells the child that its input is over, or that its output has no reader.
struct Copy {
  HANDLE source = nullptr;
  HANDLE sink = nullptr;
  UniqueHandle pipe_end;
};

DWORD WINAPI copy_until_end(void* parameter) {
  const std::unique_ptr<Copy> copy(static_cast<Copy*>(parameter));
  const auto buffer = std::make_unique<char[]>(kCopyBufferSize);
  DWORD count = 0;
  while (ReadFile(copy->source, buffer.get(), kCopyBufferSize, &count, nullptr) != FALSE && count > 0) {
    if (!write_all(copy->sink, buffer.get(), count)) {
      break;
    }
  }
  return 0;
}

UniqueHandle start_copy(HANDLE source, HANDLE sink, UniqueHandle pipe_end) {
  auto copy = std::make_unique<Copy>(Copy{source, sink, std::move(pipe_end)});
  const HANDLE thread = CreateThread(nullptr, 0, copy_until_end, copy.get(), 0, nullptr);
  if (thread == nullptr) {
    fail("cannot start a copying thread", GetLastError());
  }
  copy.release();  // the thread owns it now
  return UniqueHandle(thread);
}

// What the child gets for one standard handle, and what the relay must copy for it.
struct Stream {
  UniqueHandle for_child;
  HANDLE own = nullptr;
  UniqueHandle relay_end;  // set only when the stream is relayed through a new pipe
  bool is_input = false;
};

Stream prepare_stream(DWORD which) {
  Stream stream;
  stream.own = GetStdHandle(which);
  stream.is_input = which == STD_INPUT_HANDLE;
  if (stream.own == nullptr || stream.own == INVALID_HANDLE_VALUE) {
    return stream;  // absent for the child as well
  }
  HANDLE child_end = nullptr;
  if (GetFileType(stream.own) == FILE_TYPE_PIPE) {
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (CreatePipe(&read_end, &write_end, nullptr, 0) == FALSE) {
      fail("cannot create a pipe", GetLastError());
    }
    child_end = stream.is_input ? read_end : write_end;
    stream.relay_end.reset(stream.is_input ? write_end : read_end);
    stream.for_child.reset(child_end);
    if (SetHandleInformation(child_end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) == FALSE) {
      fail("cannot make a pipe inheritable", GetLastError());
    }
    return stream;
  }
  if (DuplicateHandle(GetCurrentProcess(), stream.own, GetCurrentProcess(), &child_end, 0, TRUE,
                      DUPLICATE_SAME_ACCESS) == FALSE) {
    fail("cannot duplicate a standard handle", GetLastError());
  }
  stream.for_child.reset(child_end);
  return stream;
}

}  // namespace

int main() {
  std::wstring command(command_after_program_name(GetCommandLineW()));
  if (command.empty()) {
    write_error("usage: stdio_relay COMMAND [ARGUMENTS...]\n");
    ExitProcess(2);
  }
  if (SetConsoleCtrlHandler(keep_running, TRUE) == FALSE) {
    fail("cannot install the console handler", GetLastError());
  }
  std::array<Stream, 3> streams = {prepare_stream(STD_INPUT_HANDLE), prepare_stream(STD_OUTPUT_HANDLE),
                                   prepare_stream(STD_ERROR_HANDLE)};

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = streams[0].for_child.get();
  startup.hStdOutput = streams[1].for_child.get();
  startup.hStdError = streams[2].for_child.get();
  PROCESS_INFORMATION child{};
  if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child) == FALSE) {
    fail("cannot start the command", GetLastError());
  }
  const UniqueHandle process(child.hProcess);
  CloseHandle(child.hThread);

  HANDLE output_copies[2] = {};
  DWORD output_copy_count = 0;
  for (Stream& stream : streams) {
    stream.for_child.reset();  // the child has its own; ours would keep its pipes from ending
    if (!stream.relay_end) {
      continue;
    }
    const HANDLE relay_end = stream.relay_end.get();
    if (stream.is_input) {
      // Not waited for: the child may finish without reading all of its input.
      start_copy(stream.own, relay_end, std::move(stream.relay_end));
    } else {
      output_copies[output_copy_count++] = start_copy(relay_end, stream.own, std::move(stream.relay_end)).release();
    }
  }

  DWORD exit_code = 0;
  if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 ||
      GetExitCodeProcess(process.get(), &exit_code) == FALSE) {
    fail("cannot wait for the command", GetLastError());
  }
  // The output ends when the last process holding the pipes (the child, or one it
  // started and left running) closes them.
  if (output_copy_count > 0) {
    WaitForMultipleObjects(output_copy_count, output_copies, TRUE, INFINITE);
  }
  ExitProcess(exit_code);
}
