/*
 * Starts the child process with the launcher's standard handles and no others, then waits for it
 * and reports how it ended. start_child checks the command line, has duplicate_standard_handles
 * make inheritable copies of what own_standard_handles found, and names those copies in an
 * attribute list. The process handle it returns is what wait_for_exit takes. Errors come back as a
 * SystemError while starting, and as text in ChildExit while waiting.
 */
#include "child_process_win.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "child_env_win.h"
#include "failure_win.h"

namespace {

// Restricts what the child inherits to exactly `handles`.
class [[nodiscard]] HandleListAttribute {
public:
  Result<LPPROC_THREAD_ATTRIBUTE_LIST> make(HANDLE* handles, std::size_t count) {
    SIZE_T size = 0;
    // This call is expected to fail: with no buffer it only writes the number of bytes needed to
    // `size`.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_ = std::make_unique<unsigned char[]>(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    if (InitializeProcThreadAttributeList(list, 1, 0, &size) == FALSE) {
      return SystemError{GetLastError()};
    }
    // Set only once the list is initialized, so the destructor deletes it even if the update below
    // fails, and never touches raw storage.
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

}  // namespace

Result<UniqueHandle> start_child(const LaunchPlan& plan, const EnvironmentList& environment,
                                 const ArgumentList& arguments, std::uint32_t creation_flags, bool windowless) {
  std::wstring command_line = child_command_line(plan, arguments);
  // Some implementations cut an over-long command line instead of refusing it;
  // the application must never see cut arguments.
  if (!fits_command_line_limit(command_line)) {
    return SystemError{ERROR_FILENAME_EXCED_RANGE};
  }
  Result<StandardHandles> standard = duplicate_standard_handles(own_standard_handles(windowless), windowless);
  if (!standard.ok()) {
    return SystemError{standard.error()};
  }
  const StandardHandles& handles = standard.value();

  STARTUPINFOEXW startup{};
  // The size of the extended structure, not of STARTUPINFOW; the attribute list counts only if
  // `creation_flags` also has EXTENDED_STARTUPINFO_PRESENT.
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = handles[0].get();
  startup.StartupInfo.hStdOutput = handles[1].get();
  startup.StartupInfo.hStdError = handles[2].get();

  // The attribute list keeps a pointer to this array rather than a copy, so the array has to live
  // until CreateProcessW has returned.
  HANDLE inherited[3] = {};
  std::size_t inherited_count = 0;
  for (const UniqueHandle& handle : handles) {
    if (handle) {
      inherited[inherited_count++] = handle.get();
    }
  }
  HandleListAttribute attribute;
  // An empty handle list is not accepted by the system, so with no handles the attribute is left
  // out and inheritance is turned off instead.
  if (inherited_count > 0) {
    Result<LPPROC_THREAD_ATTRIBUTE_LIST> list = attribute.make(inherited, inherited_count);
    if (!list.ok()) {
      return SystemError{list.error()};
    }
    startup.lpAttributeList = list.value();
  }

  PROCESS_INFORMATION child{};
  std::wstring block = child_environment_block(environment);
  // CreateProcessW may write to the command line, hence the mutable data(). The wide block needs
  // CREATE_UNICODE_ENVIRONMENT in `creation_flags`.
  if (CreateProcessW(plan.runtime_path.c_str(), command_line.data(), nullptr, nullptr,
                     inherited_count > 0 ? TRUE : FALSE, creation_flags, block.data(), nullptr, &startup.StartupInfo,
                     &child) == FALSE) {
    return SystemError{GetLastError()};
  }
  CloseHandle(child.hThread);
  return UniqueHandle(child.hProcess);
}

namespace {

ChildExit launcher_failure(std::wstring text) { return ChildExit{1, std::move(text)}; }

}  // namespace

// TRUE ends the handling of the event; FALSE passes it to the next handler, in the end the
// system's default, which ends the process.
BOOL WINAPI console_control_handler(DWORD event) { return handles_console_event(event) ? TRUE : FALSE; }

OwnStandardHandles own_standard_handles(bool windowless) {
  std::uint32_t startup_flags = 0;
  if (windowless) {
    STARTUPINFOW own{};
    own.cb = sizeof own;
    GetStartupInfoW(&own);
    startup_flags = own.dwFlags;
  }
  OwnStandardHandles handles = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                                GetStdHandle(STD_ERROR_HANDLE)};
  StandardHandleValues values{};
  std::transform(handles.begin(), handles.end(), values.begin(),
                 [](HANDLE handle) { return reinterpret_cast<std::uintptr_t>(handle); });
  const std::array<bool, 3> in_use = standard_handles_in_use(startup_flags, values);
  // A slot not in use becomes null, which duplicate_standard_handles reads as absent.
  for (std::size_t i = 0; i < handles.size(); ++i) {
    handles[i] = in_use[i] ? handles[i] : nullptr;
  }
  return handles;
}

Result<StandardHandles> duplicate_standard_handles(const OwnStandardHandles& own, bool windowless) {
  StandardHandles duplicates;
  for (std::size_t i = 0; i < own.size(); ++i) {
    HANDLE duplicate = nullptr;
    if (own[i] == nullptr) {
      continue;  // absent for the child as well
    }
    // The handle list takes only inheritable handles, which the launcher's own may not be. Output
    // and error sharing one handle still get two distinct duplicates.
    if (DuplicateHandle(GetCurrentProcess(), own[i], GetCurrentProcess(), &duplicate, 0, TRUE, DUPLICATE_SAME_ACCESS) !=
        FALSE) {
      duplicates[i].reset(duplicate);
    } else if (!windowless) {
      return SystemError{GetLastError()};
    }
  }
  return duplicates;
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
  // Read only after the wait has succeeded: a running process reports STILL_ACTIVE (259), which
  // could not be told from a child that exits with 259.
  DWORD exit_code = 0;
  if (GetExitCodeProcess(process.get(), &exit_code) == FALSE) {
    return launcher_failure(failure_text(L"GetExitCodeProcess", GetLastError()));
  }
  return ChildExit{exit_code, {}};
}
