/*
 * Finds where the running launcher really lives and turns that into the launch plan. The
 * executable's path comes from the system, goes through resolve_links with the two disk queries
 * defined here, and the result feeds plan_from_executable. Each query turns a failed system call
 * into a SystemError, which makes the walk give up, not the launch.
 */
#include "layout_win.h"

#include <windows.h>
#include <winioctl.h>

#include "unique_handle.h"

Result<Path> own_executable_path(std::uint32_t step) {
  Path buffer;
  // With a step of 1024, a 1500-unit path fills the first buffer and fits the second, of 2048.
  for (DWORD size = step;; size += step) {
    buffer.resize(size);
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
    if (length == 0) {
      return SystemError{GetLastError()};
    }
    // A length equal to the buffer means the path was cut.
    if (length < size) {
      buffer.resize(length);
      return buffer;
    }
  }
}

Result<ElementInfo> query_element(const Path& path) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    return SystemError{GetLastError()};
  }
  // One match is enough, so the search ends before its data is used.
  FindClose(search);
  // The reparse tag is only reported in dwReserved0 of a find.
  return ElementInfo{classify_element(found.dwFileAttributes, found.dwReserved0), found.cFileName};
}

Result<Path> read_link_target(const Path& path) {
  // Without FILE_FLAG_OPEN_REPARSE_POINT the open would follow the link to its target;
  // FILE_FLAG_BACKUP_SEMANTICS lets it open directory links too.
  const UniqueHandle link(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                      nullptr));
  if (link.get() == INVALID_HANDLE_VALUE) {
    return SystemError{GetLastError()};
  }
  alignas(8) unsigned char buffer[MAXIMUM_REPARSE_DATA_BUFFER_SIZE];
  DWORD returned = 0;
  if (DeviceIoControl(link.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer, sizeof buffer, &returned, nullptr) ==
      FALSE) {
    return SystemError{GetLastError()};
  }
  std::optional<Path> target = symlink_target_from_buffer(buffer, returned);
  if (!target) {
    // The system call succeeded here, so there is no last error to pass on and a fixed code is
    // given.
    return SystemError{ERROR_NOT_A_REPARSE_POINT};
  }
  return std::move(*target);
}

LinkQueries system_link_queries() { return LinkQueries{query_element, read_link_target}; }

Result<LaunchPlan> make_launch_plan() {
  Result<Path> own_path = own_executable_path();
  if (!own_path.ok()) {
    return SystemError{own_path.error()};
  }
  // A path that cannot be resolved is used as the system reported it.
  const std::optional<Path> resolved = resolve_links(own_path.value(), system_link_queries());
  return plan_from_executable(resolved ? *resolved : own_path.value());
}
