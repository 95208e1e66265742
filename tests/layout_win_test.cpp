// The system queries behind the layout, on a real directory tree under Wine.

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "layout.h"
#include "layout_win.h"

namespace {

// A fresh directory tree under the temporary directory, removed afterwards.
class TempTree : public testing::Test {
protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0U);
    // The process id and the tick count keep runs apart. GetTempPathW ends its result with a
    // backslash, so none is added.
    root_ = Path(temp) + L"layout-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(GetTickCount64());
    // Fails if the directory already exists, so a test never works in, or cleans up, a tree it did
    // not make. After a fatal failure here the test body is skipped.
    ASSERT_TRUE(CreateDirectoryW(root_.c_str(), nullptr));
    // The temporary directory may be given in its short form or another letter case. Tests compare
    // results with paths built on root_, so it has to be in the stored spelling; if resolving
    // fails, the original is kept.
    const Path long_root = resolve_links(root_, system_link_queries()).value_or(root_);
    root_ = long_root;
  }
  void TearDown() override {
    // Newest first, because RemoveDirectoryW removes only empty directories and contents are
    // created after their directory.
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
      // created_ does not record what kind each path is: DeleteFileW fails on a directory, which
      // is then removed the other way.
      if (!DeleteFileW(it->c_str())) {
        RemoveDirectoryW(it->c_str());
      }
    }
    RemoveDirectoryW(root_.c_str());
  }
  Path make_directory(const Path& relative) {
    const Path path = root_ + L"\\" + relative;
    // Creates only the last element, so the parent must have been made before. The check is not
    // fatal because ASSERT macros cannot be used in a function that returns a value.
    EXPECT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
    created_.push_back(path);
    return path;
  }
  Path make_file(const Path& relative) {
    const Path path = root_ + L"\\" + relative;
    // CREATE_NEW refuses an existing file. The handle shares nothing, so it is closed before the
    // path is handed to a test.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    created_.push_back(path);
    return path;
  }
  Path root_;
  std::vector<Path> created_;
};

TEST_F(TempTree, RespellsLetterCaseAndShortNamesAsStored) {
  make_directory(L"Mixed Case Directory");
  const Path exe = make_file(LR"(Mixed Case Directory\LongLauncherName.exe)");

  Path upper = exe;
  for (wchar_t& c : upper) {
    c = static_cast<wchar_t>(towupper(c));
  }
  // The drive letter goes the opposite way, so that it too differs from the stored upper-case
  // form.
  upper[0] = static_cast<wchar_t>(towlower(upper[0]));
  EXPECT_EQ(resolve_links(upper, system_link_queries()), exe);

  wchar_t short_path[MAX_PATH];
  // When the buffer is large enough, the returned length leaves out the terminating null, as the
  // Path built from it needs.
  const DWORD length = GetShortPathNameW(exe.c_str(), short_path, MAX_PATH);
  ASSERT_GT(length, 0U);
  ASSERT_NE(Path(short_path, length), exe);  // the 8.3 form really differs
  EXPECT_EQ(resolve_links(Path(short_path, length), system_link_queries()), exe);
}

TEST_F(TempTree, QueryElementReportsAnOrdinaryFileWithItsStoredName) {
  const Path file = make_file(L"Stored.Name");
  const Result<ElementInfo> info = query_element(root_ + L"\\STORED.NAME");
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info.value().kind, ElementKind::ordinary);
  EXPECT_EQ(info.value().stored_name, L"Stored.Name");

  // The parent exists and only the last element is missing, which gives this error code and not
  // the one for a missing path.
  const Result<ElementInfo> missing = query_element(root_ + L"\\missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(read_link_target(file).ok());
}

TEST_F(TempTree, AMissingElementFailsTheWholeResolution) {
  EXPECT_EQ(resolve_links(root_ + LR"(\nowhere\tool.exe)", system_link_queries()), std::nullopt);
}

// The Unix directory link that the build makes beside the test bundle's bin
// folder (tests/CMakeLists.txt); nothing when this program runs elsewhere.
std::optional<Path> unix_link_fixture() {
  wchar_t program[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
  // A result as long as the buffer means the path was cut short, so no folder can be derived from
  // it.
  if (length == 0 || length >= MAX_PATH) {
    return std::nullopt;
  }
  Path folder(program, length);
  folder.resize(folder.find_last_of(L'\\'));  // bin
  folder.resize(folder.find_last_of(L'\\'));  // the bundle
  const Path link = folder + LR"(\unix-link-fixture\linked)";
  return GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES ? std::optional<Path>(link) : std::nullopt;
}

// Wine shows a Unix directory link as a reparse point with tag 0 that cannot be
// read: an ordinary element, walked through like any directory.
TEST(UnixDirectoryLink, IsAnOrdinaryElement) {
  const std::optional<Path> fixture = unix_link_fixture();
  if (!fixture) {
    GTEST_SKIP() << "a Unix directory link exists only in the build tree under Wine";
  }
  const Path link = *fixture;
  const DWORD attributes = GetFileAttributesW(link.c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  // On a plain directory the checks below would pass without showing anything about reparse
  // points.
  ASSERT_NE(attributes & FILE_ATTRIBUTE_REPARSE_POINT, 0U) << "the fixture is no longer a reparse point";

  const Result<ElementInfo> info = query_element(link);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info.value().kind, ElementKind::ordinary);
  EXPECT_FALSE(read_link_target(link).ok());
  // The walk succeeds although the link's target cannot be read, since an ordinary element is
  // never asked for one.
  EXPECT_EQ(resolve_links(link + LR"(\Inner)", system_link_queries()), link + LR"(\Inner)");
}

TEST(OwnExecutablePath, GrowsItsBufferUntilThePathFits) {
  wchar_t expected[4096];
  const DWORD length = GetModuleFileNameW(nullptr, expected, 4096);
  // More than 8 characters guarantees that the steps 1, 4 and 7 are too small at first and the
  // buffer has to grow.
  ASSERT_GT(length, 8U);
  for (const std::uint32_t step : {1U, 4U, 7U, 1024U}) {
    const Result<Path> path = own_executable_path(step);
    ASSERT_TRUE(path.ok()) << "step " << step;
    EXPECT_EQ(path.value(), Path(expected, length)) << "step " << step;
  }
  // A path exactly as long as the step must be asked again, not taken as cut short.
  const Result<Path> exact = own_executable_path(length);
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(exact.value(), Path(expected, length));
}

TEST(MakeLaunchPlan, PutsTheRuntimeBesideTheRunningExecutable) {
  const Result<LaunchPlan> plan = make_launch_plan();
  ASSERT_TRUE(plan.ok());
  const Path own = own_executable_path().value();
  EXPECT_EQ(plan.value().installation_root, directory_part(own));
  // Plain concatenation fits only an executable that is not directly in a root, where
  // installation_root would already end in a backslash.
  EXPECT_EQ(plan.value().runtime_path, plan.value().installation_root + LR"(\node-runtime\node.exe)");
}

}  // namespace
