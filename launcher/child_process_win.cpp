#include "child_process_win.h"

#include <algorithm>
#include <memory>

namespace {

// MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), then the user's default.
constexpr DWORD kMessageLanguages[] = {0x409, 0};

// A short text on the stack, a long one on the heap: the line that reports
// running out of memory is short and must not need the heap.
template <class Unit>
class TextBuffer {
public:
  explicit TextBuffer(std::size_t size) : size_(size) {
    if (size > stack_.size()) {
      heap_.resize(size);
    }
  }
  Unit* data() { return size_ > stack_.size() ? heap_.data() : stack_.data(); }
  [[nodiscard]] std::size_t size() const { return size_; }

private:
  std::array<Unit, 1024> stack_;
  std::basic_string<Unit> heap_;
  std::size_t size_;
};

bool is_present(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

Result<UniqueHandle> duplicate_inheritable(HANDLE handle) {
  HANDLE duplicate = nullptr;
  if (DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &duplicate, 0, TRUE, DUPLICATE_SAME_ACCESS) ==
      FALSE) {
    return SystemError{GetLastError()};
  }
  return UniqueHandle(duplicate);
}

// Restricts what the child inherits to exactly `handles`.
class [[nodiscard]] HandleListAttribute {
public:
  Result<LPPROC_THREAD_ATTRIBUTE_LIST> make(HANDLE* handles, std::size_t count) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_ = std::make_unique<unsigned char[]>(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    if (InitializeProcThreadAttributeList(list, 1, 0, &size) == FALSE) {
      return SystemError{GetLastError()};
    }
    list_ = list;
    if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, count * sizeof(HANDLE), nullptr,
                                  nullptr) == FALSE) {
      return SystemError{GetLastError()};
    }
    return list;
  }
  HandleListAttribute() = default;
  HandleListAttribute(const HandleListAttribute&) = delete;
  HandleListAttribute& operator=(const HandleListAttribute&) = delete;
  ~HandleListAttribute() {
    if (list_ != nullptr) {
      DeleteProcThreadAttributeList(list_);
    }
  }

private:
  std::unique_ptr<unsigned char[]> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

Result<UniqueHandle> start_child(const Path& runtime_path, std::wstring command_line, std::wstring environment) {
  // Some implementations cut an over-long command line instead of refusing it;
  // the application must never see cut arguments.
  if (!fits_command_line_limit(command_line)) {
    return SystemError{ERROR_FILENAME_EXCED_RANGE};
  }
  Result<StandardHandles> standard = duplicate_standard_handles();
  if (!standard.ok()) {
    return SystemError{standard.error()};
  }
  const StandardHandles& handles = standard.value();

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = handles[0].get();
  startup.StartupInfo.hStdOutput = handles[1].get();
  startup.StartupInfo.hStdError = handles[2].get();

  HANDLE inherited[3] = {};
  std::size_t inherited_count = 0;
  for (const UniqueHandle& handle : handles) {
    if (handle) {
      inherited[inherited_count++] = handle.get();
    }
  }
  HandleListAttribute attribute;
  if (inherited_count > 0) {
    Result<LPPROC_THREAD_ATTRIBUTE_LIST> list = attribute.make(inherited, inherited_count);
    if (!list.ok()) {
      return SystemError{list.error()};
    }
    startup.lpAttributeList = list.value();
  }

  PROCESS_INFORMATION child{};
  if (CreateProcessW(runtime_path.c_str(), command_line.data(), nullptr, nullptr, inherited_count > 0 ? TRUE : FALSE,
                     CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, environment.data(), nullptr,
                     &startup.StartupInfo, &child) == FALSE) {
    return SystemError{GetLastError()};
  }
  CloseHandle(child.hThread);
  return UniqueHandle(child.hProcess);
}

ChildExit launcher_failure(std::wstring text) { return ChildExit{1, std::move(text)}; }

// What failed, a colon and the system's text for the code.
std::wstring failure_text(std::wstring_view what, std::uint32_t code) {
  std::wstring text(what);
  text += L": ";
  text += system_error_text(code).view();
  return text;
}

ChildExit wait_for_exit(const UniqueHandle& process) {
  switch (WaitForSingleObject(process.get(), INFINITE)) {
    case WAIT_OBJECT_0:
      break;
    case WAIT_FAILED:
      return launcher_failure(failure_text(L"WaitForSingleObject", GetLastError()));
    default:
      return launcher_failure(L"os: unexpected result from WaitForSingleObject");
  }
  DWORD exit_code = 0;
  if (GetExitCodeProcess(process.get(), &exit_code) == FALSE) {
    return launcher_failure(failure_text(L"GetExitCodeProcess", GetLastError()));
  }
  return ChildExit{exit_code, {}};
}

}  // namespace

SystemErrorText::SystemErrorText(std::uint32_t code) {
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
  std::array<wchar_t, 10> digits{};
  auto* first = digits.end();
  do {
    *--first = static_cast<wchar_t>(L'0' + value % 10);
    value /= 10;
  } while (value != 0);
  append({first, digits.end()});
}

void write_failure_line(HANDLE standard_error, std::wstring_view text) {
  if (!is_present(standard_error)) {
    return;
  }
  TextBuffer<wchar_t> line(failure_line_length(text));
  make_failure_line(text, line.data());
  const int units = static_cast<int>(line.size());
  DWORD written = 0;
  DWORD mode = 0;
  if (GetConsoleMode(standard_error, &mode) != FALSE) {
    WriteConsoleW(standard_error, line.data(), static_cast<DWORD>(units), &written, nullptr);
    return;
  }
  const int size = WideCharToMultiByte(CP_UTF8, 0, line.data(), units, nullptr, 0, nullptr, nullptr);
  TextBuffer<char> bytes(static_cast<std::size_t>(size > 0 ? size : 0));
  WideCharToMultiByte(CP_UTF8, 0, line.data(), units, bytes.data(), size, nullptr, nullptr);
  WriteFile(standard_error, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

BOOL WINAPI console_control_handler(DWORD event) { return handles_console_event(event) ? TRUE : FALSE; }

Result<StandardHandles> duplicate_standard_handles() {
  constexpr std::array<DWORD, std::tuple_size_v<StandardHandles>> kStandard = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE,
                                                                               STD_ERROR_HANDLE};
  StandardHandles duplicates;
  for (std::size_t i = 0; i < kStandard.size(); ++i) {
    const HANDLE own = GetStdHandle(kStandard[i]);
    if (!is_present(own)) {
      continue;  // absent for the child as well
    }
    Result<UniqueHandle> duplicate = duplicate_inheritable(own);
    if (!duplicate.ok()) {
      return SystemError{duplicate.error()};
    }
    duplicates[i] = std::move(duplicate).value();
  }
  return duplicates;
}

ChildExit run_child(const LaunchPlan& plan, const EnvironmentList& environment, const ArgumentList& arguments) {
  if (SetConsoleCtrlHandler(console_control_handler, TRUE) == FALSE) {
    return launcher_failure(failure_text(L"SetConsoleCtrlHandler", GetLastError()));
  }
  const Result<UniqueHandle> process =
      start_child(plan.runtime_path, child_command_line(plan, arguments), child_environment_block(environment));
  if (!process.ok()) {
    return launcher_failure(failure_text(L"fork/exec " + plan.runtime_path, process.error()));
  }
  return wait_for_exit(process.value());
}
