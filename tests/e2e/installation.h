#pragma once

// The GoogleTest fixtures of the end-to-end tests: the harness of launch.h, with
// its own failures turned into test failures.

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "launch.h"

namespace e2e {

using testing::ElementsAreArray;

// One installation per test under the temporary directory (see TemporaryInstallation).
class Installation : public testing::Test, protected TemporaryInstallation {
protected:
  [[nodiscard]] virtual std::wstring directory_name() const { return std::wstring(kPlainDirectoryName); }

  void SetUp() override {
    const std::string failure = lay_out(directory_name());
    ASSERT_EQ(failure, "") << "the installation could not be laid out";
  }

  // What the run shows is the test's to check; the harness's own failures fail it here.
  [[nodiscard]] Outcome run(const Launch& how) const {
    Outcome outcome = launch(how);
    for (const std::string& failure : outcome.harness_failures) {
      ADD_FAILURE() << failure;
    }
    return outcome;
  }

  [[nodiscard]] Outcome run_on_console(const Launch& how) const {
    Outcome outcome = launch_on_console(how);
    for (const std::string& failure : outcome.harness_failures) {
      ADD_FAILURE() << failure;
    }
    return outcome;
  }

  // The child's exact command line, and the arguments its C runtime reads from it.
  void expect_child_received(const Outcome& outcome, std::wstring_view tail, const Strings& arguments) const {
    expect_child_received(outcome, expected_child(tail, arguments));
  }

  static void expect_child_received(const Outcome& outcome, const ExpectedChild& expected) {
    EXPECT_EQ(outcome.exit_code, 0U);
    ASSERT_TRUE(outcome.report);
    EXPECT_EQ(outcome.report->command_line, expected.command_line);
    EXPECT_THAT(outcome.report->argv, ElementsAreArray(expected.argv));
  }
};

// The same installation under a directory whose name has a space and non-ASCII letters.
class SpacedInstallation : public Installation {
protected:
  [[nodiscard]] std::wstring directory_name() const override { return std::wstring(kSpacedDirectoryName); }
};

}  // namespace e2e
