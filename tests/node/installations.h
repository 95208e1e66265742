#pragma once

// The installations the checks with the real runtime use, laid out by the test
// program itself in a temporary folder: the example application (the `app`
// folder beside the test program), a launcher and the runtime that E2E_RUNTIME
// names. On Windows the runtime is the file a tester downloaded; in the build
// tree, the copy in the download cache.
//   app         the example application with launcher.exe
//   no-entry    the same without dist\index.cjs
//   windowless  the application of windowless\index.cjs, with launcherw.exe
//   environment the application of environment\index.cjs, with launcher.exe
//   kSpacedName the example application with launcher.exe, in a folder whose name
//               holds a space, a non-ASCII letter and an ampersand
// Header-only and without exceptions, for every architecture's checks.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "launch.h"

namespace node_installations {

using e2e::copy_file;
using e2e::failed;
using e2e::make_directories;
using e2e::test_program;

inline constexpr std::wstring_view kSpacedName = L"sp\u00E4ced & app";

// Why the checks with the real runtime cannot run here, or nothing when they can.
inline std::optional<std::string> missing_runtime() {
  if (!e2e::path_setting(L"E2E_RUNTIME")) {
    return "no real runtime: set E2E_RUNTIME to the path of its node.exe";
  }
  return std::nullopt;
}

// The runtime as a hard link where the file system allows it: 60 MB or more,
// three times.
[[nodiscard]] inline std::string link_or_copy(const std::wstring& from, const std::wstring& to) {
  if (CreateHardLinkW(to.c_str(), from.c_str(), nullptr) != FALSE) {
    return {};
  }
  return copy_file(from, to);
}

[[nodiscard]] inline std::string copy_tree(const std::wstring& from, const std::wstring& to) {
  std::string failure = make_directories(to);
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW((from + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    return failed("FindFirstFileW", from);
  }
  do {
    const std::wstring_view name = found.cFileName;
    if (!failure.empty() || name == L"." || name == L"..") {
      continue;
    }
    const std::wstring source = from + L"\\" + found.cFileName;
    const std::wstring target = to + L"\\" + found.cFileName;
    failure = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? copy_tree(source, target)
                                                                       : copy_file(source, target);
  } while (FindNextFileW(search, &found) != FALSE);
  FindClose(search);
  return failure;
}

[[nodiscard]] inline std::string lay_out_one(const std::wstring& root, const wchar_t* launcher_name) {
  const std::wstring runtime = e2e::path_setting(L"E2E_RUNTIME").value_or(L"");
  std::string failure = copy_tree(test_program(L"app"), root);
  if (failure.empty()) {
    failure = copy_file(test_program(launcher_name), root + L"\\" + launcher_name);
  }
  if (failure.empty()) {
    failure = make_directories(root + L"\\node-runtime");
  }
  if (failure.empty()) {
    failure = link_or_copy(runtime, root + L"\\node-runtime\\node.exe");
  }
  return failure;
}

// The example application with the entry script `script` in place of its own
// (a file beside this test program).
[[nodiscard]] inline std::string lay_out_with_script(const std::wstring& root, const wchar_t* launcher_name,
                                                     const wchar_t* script) {
  std::string failure = lay_out_one(root, launcher_name);
  if (failure.empty()) {
    const std::wstring entry = root + L"\\dist\\index.cjs";
    DeleteFileW(entry.c_str());
    failure = copy_file(test_program(script), entry);
  }
  return failure;
}

// Lays out the installations under `base`; the harness's failure, or nothing.
[[nodiscard]] inline std::string lay_out(const std::wstring& base) {
  std::string failure = lay_out_one(base + L"\\app", L"launcher.exe");
  if (failure.empty()) {
    failure = lay_out_one(base + L"\\no-entry", L"launcher.exe");
  }
  if (failure.empty() && DeleteFileW((base + L"\\no-entry\\dist\\index.cjs").c_str()) == FALSE) {
    failure = failed("DeleteFileW", base + L"\\no-entry\\dist\\index.cjs");
  }
  if (failure.empty()) {
    failure = lay_out_with_script(base + L"\\windowless", L"launcherw.exe", L"windowless\\index.cjs");
  }
  if (failure.empty()) {
    failure = lay_out_with_script(base + L"\\environment", L"launcher.exe", L"environment\\index.cjs");
  }
  if (failure.empty()) {
    failure = lay_out_one(base + L"\\" + std::wstring(kSpacedName), L"launcher.exe");
  }
  return failure;
}

}  // namespace node_installations
