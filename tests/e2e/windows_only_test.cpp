// The cases only Windows can show in full (windows_only.h), each a test of its
// own: skipped with the reason where this system cannot show it.

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "installation.h"
#include "layout.h"
#include "windows_only.h"

namespace e2e {
namespace {

class WindowsOnly : public Installation, public testing::WithParamInterface<WindowsOnlyCase> {};

TEST_P(WindowsOnly, ShowsWhatTheDocumentationSays) {
  const CaseResult result = GetParam().run(*this);
  if (!result.skip_reason.empty() && result.failures.empty()) {
    GTEST_SKIP() << result.skip_reason;
  }
  EXPECT_THAT(result.failures, testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Table, WindowsOnly, testing::ValuesIn(windows_only_cases()),
                         [](const testing::TestParamInfo<WindowsOnlyCase>& info) { return info.param.name; });

// Only Windows makes the junction; the data handed to it is checked everywhere,
// read back by the launcher's own reader of reparse data.
TEST(WindowsOnlyJunctionData, ReadsBackAsAMountPointToTheTarget) {
  const std::wstring target = LR"(C:\Some Dir\install)";
  const std::string data = mount_point_reparse_data(target);
  const auto read = read_reparse_buffer(reinterpret_cast<const unsigned char*>(data.data()), data.size());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->tag, kReparseTagMountPoint);
  EXPECT_EQ(read->target, L"\\??\\" + target);
  // The print name, then its null, ends the data.
  const std::string print_name(reinterpret_cast<const char*>(target.c_str()), 2 * (target.size() + 1));
  EXPECT_TRUE(data.ends_with(print_name));
}

}  // namespace
}  // namespace e2e
