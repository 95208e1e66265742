// The child's environment, fed literal blocks.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_env.h"

using namespace std::string_literals;
using namespace std::string_view_literals;

namespace {

// Folds only a to z, and folds upwards, so the underscore (0x5F) sorts after every ASCII letter;
// folding to lower case would put it before them. Path and PATH compare as 0, and where one name
// is a prefix of the other the shorter sorts first.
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

using Entries = std::vector<std::wstring>;

// Flattens the two halves of the list, inherited entries first and added ones after, so one
// comparison checks both content and order. The inherited half is views into the block; copying
// them into strings frees the result from the block's lifetime.
Entries composed(std::wstring_view block, bool module_directory_exists) {
  const EnvironmentList list = compose_environment(block, sample_plan(), module_directory_exists);
  Entries entries(list.inherited.begin(), list.inherited.end());
  entries.insert(entries.end(), list.added.begin(), list.added.end());
  return entries;
}

// Each entry followed by a null, then one more null: what the child receives.
std::wstring block_of(const Entries& entries) {
  // Built by hand, apart from the code under test: A=1 and B=2 give A=1, null, B=2, null, null.
  std::wstring block;
  for (const std::wstring& entry : entries) {
    block += entry;
    block += L'\0';
  }
  return block + L'\0';
}

std::wstring final_block(const Entries& inherited, const Entries& added = {},
                         std::wstring_view systemroot = L"C:\\Windows") {
  // The views point into the caller's strings, which outlive the call, so nothing is copied here.
  const std::vector<std::wstring_view> views(inherited.begin(), inherited.end());
  return final_environment_block(views, added, systemroot, compare_ascii_ignoring_case);
}

TEST(ComposeEnvironment, CopiesTheBlockInOrderThenAddsTheInstallRoot) {
  // The sv suffix keeps the literal's full length; read as a plain pointer it would end at the
  // first null. The inherited daxo_dist_dir stays beside the added one, as composing removes no
  // duplicates; that happens in the final block.
  const auto block = L"=C:=C:\\work\0PATH=C:\\bin\0daxo_dist_dir=elsewhere\0\0"sv;
  EXPECT_EQ(composed(block, false),
            (Entries{L"=C:=C:\\work", L"PATH=C:\\bin", L"daxo_dist_dir=elsewhere", LR"(DAXO_DIST_DIR=C:\Apps\Tool)"}));
}

TEST(ComposeEnvironment, AddsTheOpenSslPathsOnlyWhenTheModuleDirectoryExists) {
  const auto block = L"OPENSSL_CONF=mine\0\0"sv;
  EXPECT_EQ(composed(block, true), (Entries{L"OPENSSL_CONF=mine", LR"(DAXO_DIST_DIR=C:\Apps\Tool)",
                                            LR"(OPENSSL_MODULES=C:\Apps\Tool\openssl\lib\ossl-modules)",
                                            LR"(OPENSSL_CONF=C:\Apps\Tool\openssl\openssl.cnf)"}));
  EXPECT_EQ(composed(block, false), (Entries{L"OPENSSL_CONF=mine", LR"(DAXO_DIST_DIR=C:\Apps\Tool)"}));
}

TEST(ComposeEnvironment, TakesAnEmptyOrUnterminatedBlock) {
  EXPECT_EQ(composed(L""sv, false), (Entries{LR"(DAXO_DIST_DIR=C:\Apps\Tool)"}));
  // The last entry counts even when the text ends without a null.
  EXPECT_EQ(composed(L"A=1\0B=2"sv, false), (Entries{L"A=1", L"B=2", LR"(DAXO_DIST_DIR=C:\Apps\Tool)"}));
}

TEST(ComposeEnvironment, ViewsTheInheritedEntriesInTheBlockItself) {
  const std::wstring block = L"A=1\0B=2\0\0"s;
  const EnvironmentList list = compose_environment(environment_block_view(block.c_str()), sample_plan(), false);
  ASSERT_EQ(list.inherited.size(), 2U);
  EXPECT_EQ(list.inherited[0].data(), block.data());
  // A=1 takes three units and its null a fourth, so B=2 starts at offset 4.
  EXPECT_EQ(list.inherited[1].data(), block.data() + 4);
}

TEST(EnvironmentBlockView, EndsAtTheEmptyEntry) {
  const wchar_t block[] = L"A=1\0BB=2\0\0junk";
  // The view keeps the null between entries but leaves out the one closing the last entry, and
  // never reaches the junk.
  EXPECT_EQ(environment_block_view(block), L"A=1\0BB=2"sv);
  EXPECT_EQ(environment_block_view(L"\0\0"), L""sv);
  EXPECT_EQ(environment_block_view(nullptr), L""sv);
}

TEST(EnvironmentName, RunsToTheFirstEqualsSignOrTheSecondForADriveEntry) {
  EXPECT_EQ(environment_name(L"PATH=a=b"), L"PATH");
  EXPECT_EQ(environment_name(L"=C:=C:\\x"), L"=C:");
  EXPECT_EQ(environment_name(L"A="), L"A");
  EXPECT_EQ(environment_name(L"novalue"), std::nullopt);
  // A leading equals sign belongs to the name, so a second one is needed to end it; here there is
  // none, hence no name.
  EXPECT_EQ(environment_name(L"=nosecond"), std::nullopt);
  EXPECT_EQ(environment_name(L""), std::nullopt);
}

struct FinalCase {
  const char* name;
  Entries inherited;
  Entries added;
  Entries out;
};

class FinalEnvironment : public testing::TestWithParam<FinalCase> {};

// Survivors keep their inherited places and the added entries follow in their own order.
TEST_P(FinalEnvironment, KeepsTheFirstInheritedOfEachNameUnlessTheLauncherSetsIt) {
  EXPECT_EQ(final_block(GetParam().inherited, GetParam().added), block_of(GetParam().out));
}

// Entries without an equals sign have no name to compare, so both copies of lonely stay, while an
// empty entry would read as the end of the block. The missing SYSTEMROOT comes last, after the
// added entries. The lambda turns each case's name into its test name, which googletest requires
// to be unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, FinalEnvironment,
    testing::Values(
        FinalCase{"unique", {L"A=1", L"SystemRoot=C:\\W", L"B=2"}, {}, {L"A=1", L"SystemRoot=C:\\W", L"B=2"}},
        FinalCase{"first_stays_in_its_place",
                  {L"Path=1", L"SystemRoot=x", L"A=0", L"PATH=2", L"B=3", L"path=4"},
                  {},
                  {L"Path=1", L"SystemRoot=x", L"A=0", L"B=3"}},
        FinalCase{
            "first_stays_when_its_value_is_empty", {L"A=", L"a=2", L"SystemRoot=x"}, {}, {L"A=", L"SystemRoot=x"}},
        FinalCase{"added_replace_every_inherited_one",
                  {L"daxo_dist_dir=old", L"SYSTEMROOT=x", L"Daxo_Dist_Dir=older", L"openssl_conf=mine"},
                  {L"DAXO_DIST_DIR=C:\\Apps", L"OPENSSL_MODULES=C:\\m", L"OPENSSL_CONF=C:\\c"},
                  {L"SYSTEMROOT=x", L"DAXO_DIST_DIR=C:\\Apps", L"OPENSSL_MODULES=C:\\m", L"OPENSSL_CONF=C:\\c"}},
        FinalCase{"drive_entries_by_their_own_name",
                  {L"=C:=C:\\a", L"=D:=D:\\b", L"=c:=C:\\c", L"systemroot=x"},
                  {},
                  {L"=C:=C:\\a", L"=D:=D:\\b", L"systemroot=x"}},
        FinalCase{"entries_without_equals_kept_empty_dropped",
                  {L"lonely", L"", L"lonely", L"SystemRoot=x"},
                  {},
                  {L"lonely", L"lonely", L"SystemRoot=x"}},
        FinalCase{"systemroot_appended_when_missing", {L"A=1"}, {L"B=2"}, {L"A=1", L"B=2", L"SYSTEMROOT=C:\\Windows"}},
        FinalCase{"empty", {}, {}, {L"SYSTEMROOT=C:\\Windows"}}),
    [](const testing::TestParamInfo<FinalCase>& param_info) { return param_info.param.name; });

TEST(FinalEnvironment, AppendsAnEmptySystemRootWhenTheLauncherHasNone) {
  // Both closing nulls are spelled out because an sv literal does not count its own terminator.
  EXPECT_EQ(final_block({L"A=1"}, {}, L""), L"A=1\0SYSTEMROOT=\0\0"sv);
}

TEST(FinalEnvironment, EndsEachEntryWithANullAndTheBlockWithAnother) {
  EXPECT_EQ(final_block({L"A=1", L"=C:=C:\\", L"SystemRoot=x"}), L"A=1\0=C:=C:\\\0SystemRoot=x\0\0"sv);
}

TEST(FinalEnvironment, DeduplicatesALargeEnvironment) {
  Entries list;
  Entries expected;
  for (int i = 0; i < 3000; ++i) {
    // Each name comes three times: VAR7 holds 7, then 1007, then 2007, and only the 7 may remain.
    list.push_back(L"VAR" + std::to_wstring(i % 1000) + L"=" + std::to_wstring(i));
  }
  for (int i = 0; i < 1000; ++i) {
    expected.push_back(L"VAR" + std::to_wstring(i) + L"=" + std::to_wstring(i));
  }
  // With this entry present no SYSTEMROOT is appended.
  list.push_back(L"SystemRoot=x");
  expected.push_back(L"SystemRoot=x");
  EXPECT_EQ(final_block(list), block_of(expected));
}

}  // namespace
