/*
 * Snapshots the launcher's environment, extends it with the plan's variables, and later turns the
 * list into the child's block. The `ChildEnvironment` must stay alive until
 * `child_environment_block` returns, since inherited entries point into the system's block.
 * SYSTEMROOT is read afresh in that second step, not from the snapshot.
 */
#include "child_env_win.h"

#include <windows.h>

#include <algorithm>

#include "unique_handle.h"

namespace {

wchar_t ascii_upper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

}  // namespace

bool is_directory(const Path& path) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory cannot be opened at all.
  const UniqueHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileInformationByHandle(file.get(), &info) != FALSE &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::optional<std::wstring> own_environment_variable(const wchar_t* name) {
  std::wstring value(64, L'\0');
  for (;;) {
    // A length of 0 means either an empty value or a failure; clearing the error first keeps a
    // stale ERROR_ENVVAR_NOT_FOUND from making an empty variable look absent.
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
        return std::nullopt;
      }
      return std::wstring();
    }
    // Too small a buffer: the answer is the size needed, null included.
    if (length < value.size()) {
      // On success the length leaves out the null: 63 units fit the first buffer, while 64 return
      // 65 and go round again.
      value.resize(length);
      return value;
    }
    // Loops rather than retrying once, as the value may grow between calls.
    value.resize(length);
  }
}

int compare_names_ignoring_case(std::wstring_view a, std::wstring_view b) {
  // The system's table agrees with ASCII folding on ASCII units; it is asked only
  // from the first other unit on, so the common case costs no call.
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (a[i] >= 0x80 || b[i] >= 0x80) {
      a.remove_prefix(i);
      b.remove_prefix(i);
      // The units skipped were equal, so the rest decides; CSTR_LESS_THAN, CSTR_EQUAL and
      // CSTR_GREATER_THAN (1, 2, 3) become -1, 0, 1.
      return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) -
             CSTR_EQUAL;
    }
    const wchar_t left = ascii_upper(a[i]);
    const wchar_t right = ascii_upper(b[i]);
    if (left != right) {
      return left < right ? -1 : 1;
    }
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

void EnvironmentStringsDeleter::operator()(wchar_t* block) const noexcept { FreeEnvironmentStringsW(block); }

ChildEnvironment make_child_environment(const LaunchPlan& plan) {
  ChildEnvironment environment{std::unique_ptr<wchar_t, EnvironmentStringsDeleter>(GetEnvironmentStringsW()), {}};
  environment.list = compose_environment(environment_block_view(environment.block.get()), plan,
                                         is_directory(plan.module_directory_path));
  return environment;
}

std::wstring child_environment_block(const EnvironmentList& list) {
  const std::wstring systemroot = own_environment_variable(L"SYSTEMROOT").value_or(std::wstring());
  return final_environment_block(list.inherited, list.added, systemroot, compare_names_ignoring_case);
}
