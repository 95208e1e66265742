// The child's environment, fed literal blocks.

#include <gtest/gtest.h>

#include <string>

#include "child_env.h"

using namespace std::string_view_literals;

namespace {

int compare_ascii_ignoring_case(std::wstring_view a, std::wstring_view b) {
  const auto upper = [](wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 32) : c; };
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (upper(a[i]) != upper(b[i])) {
      return upper(a[i]) < upper(b[i]) ? -1 : 1;
    }
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

LaunchPlan sample_plan() { return plan_from_executable(LR"(C:\Apps\Tool\tool.exe)"); }

EnvironmentList final_form(const EnvironmentList& list, std::wstring_view systemroot = L"C:\\Windows") {
  return final_environment(list, systemroot, compare_ascii_ignoring_case);
}

TEST(ComposeEnvironment, CopiesTheBlockInOrderThenAddsTheInstallRoot) {
  const auto block = L"=C:=C:\\work\0PATH=C:\\bin\0daxo_dist_dir=elsewhere\0\0"sv;
  EXPECT_EQ(compose_environment(block, sample_plan(), false),
            (EnvironmentList{L"=C:=C:\\work", L"PATH=C:\\bin", L"daxo_dist_dir=elsewhere",
                             LR"(DAXO_DIST_DIR=C:\Apps\Tool)"}));
}

TEST(ComposeEnvironment, AddsTheOpenSslPathsOnlyWhenTheModuleDirectoryExists) {
  const auto block = L"OPENSSL_CONF=mine\0\0"sv;
  EXPECT_EQ(compose_environment(block, sample_plan(), true),
            (EnvironmentList{L"OPENSSL_CONF=mine", LR"(DAXO_DIST_DIR=C:\Apps\Tool)",
                             LR"(OPENSSL_MODULES=C:\Apps\Tool\openssl\lib\ossl-modules)",
                             LR"(OPENSSL_CONF=C:\Apps\Tool\openssl\openssl.cnf)"}));
  EXPECT_EQ(compose_environment(block, sample_plan(), false),
            (EnvironmentList{L"OPENSSL_CONF=mine", LR"(DAXO_DIST_DIR=C:\Apps\Tool)"}));
}

TEST(ComposeEnvironment, TakesAnEmptyOrUnterminatedBlock) {
  EXPECT_EQ(compose_environment(L""sv, sample_plan(), false), (EnvironmentList{LR"(DAXO_DIST_DIR=C:\Apps\Tool)"}));
  EXPECT_EQ(compose_environment(L"A=1\0B=2"sv, sample_plan(), false),
            (EnvironmentList{L"A=1", L"B=2", LR"(DAXO_DIST_DIR=C:\Apps\Tool)"}));
}

TEST(EnvironmentBlockView, EndsAtTheEmptyEntry) {
  const wchar_t block[] = L"A=1\0BB=2\0\0junk";
  EXPECT_EQ(environment_block_view(block), L"A=1\0BB=2"sv);
  EXPECT_EQ(environment_block_view(L"\0\0"), L""sv);
  EXPECT_EQ(environment_block_view(nullptr), L""sv);
}

TEST(EnvironmentName, RunsToTheFirstEqualsSignOrTheSecondForADriveEntry) {
  EXPECT_EQ(environment_name(L"PATH=a=b"), L"PATH");
  EXPECT_EQ(environment_name(L"=C:=C:\\x"), L"=C:");
  EXPECT_EQ(environment_name(L"A="), L"A");
  EXPECT_EQ(environment_name(L"novalue"), std::nullopt);
  EXPECT_EQ(environment_name(L"=nosecond"), std::nullopt);
  EXPECT_EQ(environment_name(L""), std::nullopt);
}

struct FinalCase {
  const char* name;
  EnvironmentList in;
  EnvironmentList out;
};

class FinalEnvironment : public testing::TestWithParam<FinalCase> {};

TEST_P(FinalEnvironment, KeepsTheLastOfEachNameInItsOwnPlace) { EXPECT_EQ(final_form(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(
    Cases, FinalEnvironment,
    testing::Values(FinalCase{"unique", {L"A=1", L"SystemRoot=C:\\W", L"B=2"}, {L"A=1", L"SystemRoot=C:\\W", L"B=2"}},
                    FinalCase{"later_wins_in_its_place",
                              {L"Path=1", L"SystemRoot=x", L"A=0", L"PATH=2", L"B=3"},
                              {L"SystemRoot=x", L"A=0", L"PATH=2", L"B=3"}},
                    FinalCase{"install_root_replaces_inherited",
                              {L"daxo_dist_dir=old", L"SYSTEMROOT=x", L"DAXO_DIST_DIR=C:\\Apps"},
                              {L"SYSTEMROOT=x", L"DAXO_DIST_DIR=C:\\Apps"}},
                    FinalCase{"drive_entries_by_their_own_name",
                              {L"=C:=C:\\a", L"=D:=D:\\b", L"=c:=C:\\c", L"systemroot=x"},
                              {L"=D:=D:\\b", L"=c:=C:\\c", L"systemroot=x"}},
                    FinalCase{"entries_without_equals_kept_empty_dropped",
                              {L"lonely", L"", L"lonely", L"SystemRoot=x"},
                              {L"lonely", L"lonely", L"SystemRoot=x"}},
                    FinalCase{"systemroot_appended_when_missing", {L"A=1"}, {L"A=1", L"SYSTEMROOT=C:\\Windows"}},
                    FinalCase{"empty", {}, {L"SYSTEMROOT=C:\\Windows"}}),
    [](const testing::TestParamInfo<FinalCase>& param_info) { return param_info.param.name; });

TEST(FinalEnvironment, AppendsAnEmptySystemRootWhenTheLauncherHasNone) {
  EXPECT_EQ(final_form({L"A=1"}, L""), (EnvironmentList{L"A=1", L"SYSTEMROOT="}));
}

TEST_P(FinalEnvironment, WritesTheSameBlockDirectly) {
  EXPECT_EQ(final_environment_block(GetParam().in, L"C:\\Windows", compare_ascii_ignoring_case),
            environment_block(GetParam().out));
}

TEST(FinalEnvironment, DeduplicatesALargeEnvironment) {
  EnvironmentList list;
  for (int i = 0; i < 3000; ++i) {
    list.push_back(L"VAR" + std::to_wstring(i % 1000) + L"=" + std::to_wstring(i));
  }
  list.push_back(L"SystemRoot=x");
  const EnvironmentList result = final_form(list);
  ASSERT_EQ(result.size(), 1001U);
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(result[static_cast<std::size_t>(i)], L"VAR" + std::to_wstring(i) + L"=" + std::to_wstring(2000 + i));
  }
}

TEST(EnvironmentBlock, EndsEachEntryWithANullAndTheBlockWithAnother) {
  EXPECT_EQ(environment_block({L"A=1", L"=C:=C:\\"}), L"A=1\0=C:=C:\\\0\0"sv);
  EXPECT_EQ(environment_block({}), L"\0\0"sv);
}

}  // namespace
