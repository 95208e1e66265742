#pragma once

// The runner's Windows calls, each thin: a result or the error code that stopped
// it. The decisions are in runner.h.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runner.h"

namespace runner::win {

struct HandleCloser {
  using pointer = HANDLE;
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
    }
  }
};
using Handle = std::unique_ptr<HANDLE, HandleCloser>;

template <typename T>
struct Result {
  T value{};
  DWORD error = ERROR_SUCCESS;  // the code that stopped it; value is empty then
};

std::wstring wide(std::string_view text);
std::string utf8(std::wstring_view text);
// "error 2: <the system's text>"
std::string error_text(DWORD error);

Result<std::wstring> own_folder();
Result<std::wstring> full_path(const std::wstring& path);
Result<std::string> read_file(const std::wstring& path);
// The file made anew with these bytes; the error code that stopped it, or 0.
DWORD write_file(const std::wstring& path, std::string_view bytes);
// The folder and any of its parents that are missing; 0 when it is there.
DWORD make_folders(const std::wstring& path);
Result<std::string> sha512_of_file(const std::wstring& path);
Lines own_environment();
std::uint32_t processor_count();
std::uint64_t milliseconds_now();
// To the runner's standard output: UTF-8, or wide text where that is a console.
void write_out(std::string_view text);
void write_error(std::string_view text);

// A program to run, with everything already expanded.
struct Launch {
  std::string program;  // absolute
  Lines arguments;
  Lines environment;  // NAME=VALUE, the whole of the child's
  std::uint32_t timeout_seconds = 600;
};

struct Ran {
  std::size_t tag = 0;
  std::string output;  // standard output and error as the program wrote them
  std::uint32_t exit_code = 0;
  bool timed_out = false;
  std::string start_failure;  // empty when it started
  std::uint64_t milliseconds = 0;
};

// Up to a number of programs at once, each with its output in a temporary file of
// its own (no pipes, so nothing has to read while it runs) and its time-out.
class Pool {
public:
  Pool() = default;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  Pool(Pool&&) = delete;
  Pool& operator=(Pool&&) = delete;
  ~Pool();

  // A program that cannot be started comes back at once, from the next wait.
  void start(const Launch& launch, std::size_t tag);
  [[nodiscard]] std::size_t running() const { return running_.size() + finished_.size(); }
  // Waits until at least one program has ended or been ended, and gives those.
  std::vector<Ran> wait();

private:
  struct Running {
    Handle process;
    Handle job;  // the whole tree, where the system lets the runner make one
    Handle output;
    std::size_t tag = 0;
    std::uint32_t timeout_seconds = 0;
    std::uint64_t started = 0;
  };
  static Ran finish(Running& running, bool timed_out);

  std::vector<Running> running_;
  std::vector<Ran> finished_;
};

}  // namespace runner::win
