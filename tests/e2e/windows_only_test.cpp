// The cases only Windows can show in full (windows_only.h), each a test of its
// own: skipped with the reason where this system cannot show it.

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "installation.h"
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

}  // namespace
}  // namespace e2e
