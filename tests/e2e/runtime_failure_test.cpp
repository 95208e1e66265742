// Failures of the C++ runtime end like every failure of the launcher's own: the
// failure line with the system's text for running out of memory, exit code 1,
// nothing else. Without the routing they end in abort(): exit code 3, which a
// caller cannot tell from the application's own, and the runtime's message.

#include "cases.h"
#include "installation.h"

namespace e2e {
namespace {

class RuntimeFailure : public Installation, public testing::WithParamInterface<RuntimeFailureCase> {};

TEST_P(RuntimeFailure, EndsWithTheFailureLineAndExitCodeOne) {
  const Outcome outcome =
      run({.command_line = L"probe.exe " + std::wstring(GetParam().failure), .application = failure_probe()});
  EXPECT_EQ(outcome.exit_code, 1U) << hex(outcome.exit_code);
  EXPECT_EQ(outcome.stderr_bytes, utf8(L"tavrin launcher: " + message_text(ERROR_NOT_ENOUGH_MEMORY) + L"\n"));
  EXPECT_EQ(outcome.stdout_bytes, "");
}

INSTANTIATE_TEST_SUITE_P(Table, RuntimeFailure, testing::ValuesIn(kRuntimeFailureCases),
                         [](const testing::TestParamInfo<RuntimeFailureCase>& info) { return info.param.name; });

// Control: the same program, asked for no failure, ends quietly with 0.
TEST_F(Installation, RuntimeFailureProbeWithoutAFailureExitsZero) {
  const Outcome outcome = run({.command_line = L"probe.exe none", .application = failure_probe()});
  EXPECT_EQ(outcome.exit_code, 0U) << hex(outcome.exit_code);
  EXPECT_EQ(outcome.stderr_bytes, "");
}

}  // namespace
}  // namespace e2e
