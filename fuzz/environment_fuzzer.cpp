// The child's environment. The input's null units separate entries.
//
// The final form of an arbitrary list is checked against a plain quadratic
// reading of the rules (each name once, the last entry of a name kept in its own
// place, order otherwise unchanged, empty entries gone, SYSTEMROOT appended when
// missing), and for the invariants themselves; its block reads back as the same
// entries. The same units read as the launcher's own block and composed with a
// plan end, in final form, with the launcher's variables, once each.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "child_env.h"
#include "fuzz_support.h"

namespace {

using Entries = std::vector<std::wstring>;

// Goes both into the code under test and into the expected entries, so an appended SYSTEMROOT
// compares equal only while both use this one value.
constexpr std::wstring_view kOwnSystemRoot = L"C:\\Windows";

// Folds only a to z; any other unit compares by its value. When one name is a prefix of the other,
// the shorter sorts first: "Path" against "PATHEXT" gives -1, and 0 needs equal lengths.
int compare_ascii_ignoring_case(std::wstring_view a, std::wstring_view b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) {
      return ascii_upper(a[i]) < ascii_upper(b[i]) ? -1 : 1;
    }
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool same_name(std::wstring_view a, std::wstring_view b) { return compare_ascii_ignoring_case(a, b) == 0; }

// The views borrow from list, which has to outlive the call; the block returned is a string of its
// own.
std::wstring final_block(const Entries& list) {
  const std::vector<std::wstring_view> entries(list.begin(), list.end());
  return final_environment_block(entries, kOwnSystemRoot, compare_ascii_ignoring_case);
}

// For each entry, looks ahead for a later one of the same name and keeps the entry only if there
// is none. {"A=1", "b=2", "a=3"} becomes {"b=2", "a=3", "SYSTEMROOT=C:\Windows"}. An entry without
// a name is never replaced, so repeats of it all stay.
Entries expected_final_form(const Entries& list) {
  Entries expected;
  bool has_systemroot = false;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto name = environment_name(list[i]);
    bool replaced_later = false;
    for (std::size_t later = i + 1; name && later < list.size() && !replaced_later; ++later) {
      const auto later_name = environment_name(list[later]);
      replaced_later = later_name && same_name(*name, *later_name);
    }
    if (!list[i].empty() && !replaced_later) {
      expected.push_back(list[i]);
      has_systemroot = has_systemroot || (name && same_name(*name, L"SYSTEMROOT"));
    }
  }
  if (!has_systemroot) {
    expected.push_back(L"SYSTEMROOT=" + std::wstring(kOwnSystemRoot));
  }
  return expected;
}

// Works from the result alone, so it holds even if the expected form were wrong in the same way.
// Entries without a name may repeat.
void require_names_unique(const Entries& final, const std::string& context) {
  for (std::size_t i = 0; i < final.size(); ++i) {
    const auto name = environment_name(final[i]);
    require(!final[i].empty(), "no empty entry", context);
    for (std::size_t j = i + 1; name && j < final.size(); ++j) {
      const auto other = environment_name(final[j]);
      require(!other || !same_name(*name, *other), "each name once", context);
    }
  }
}

std::size_t count_named(const Entries& list, std::wstring_view wanted) {
  std::size_t count = 0;
  for (const std::wstring& entry : list) {
    const auto name = environment_name(entry);
    count += name && same_name(*name, wanted) ? 1 : 0;
  }
  return count;
}

void check_final_form(const Entries& list) {
  const std::wstring block = final_block(list);
  const std::string context = printable(list) + "\n-> " + printable(block);
  // Comes before the block is read back, because environment_block_view gets a bare pointer and no
  // length.
  require(block.size() >= 2 && block.substr(block.size() - 2) == std::wstring(2, L'\0'),
          "the block ends with two nulls", context);
  const Entries final = split_at_nulls(environment_block_view(block.c_str()));
  require(final == expected_final_form(list), "last of each name in its own place, order kept, SYSTEMROOT added",
          context + "\nexpected " + printable(expected_final_form(list)));
  require_names_unique(final, context);
  require(count_named(final, L"SYSTEMROOT") == 1, "SYSTEMROOT present once", context);
}

// The entries of the launcher's block: everything up to its first empty entry.
Entries entries_of_block(std::wstring_view units) {
  Entries entries;
  // Empty units give one empty piece and so no entries; "A=1", null, null, "B=2" gives only "A=1".
  for (std::wstring& piece : split_at_nulls(units)) {
    if (piece.empty()) {
      break;
    }
    entries.push_back(std::move(piece));
  }
  return entries;
}

void check_composed(std::wstring_view units) {
  static const LaunchPlan plan = plan_from_executable(L"C:\\Apps\\Tool\\tool.exe");
  // The parity of the length picks the case, so inputs reach both without a unit being set aside
  // for it.
  const bool module_directory_exists = units.size() % 2 == 1;
  const EnvironmentList composed_list = compose_environment(units, plan, module_directory_exists);
  const std::vector<std::wstring_view> composed_views = environment_entries(composed_list);
  const Entries composed(composed_views.begin(), composed_views.end());

  const Entries inherited = entries_of_block(units);
  // Kept in the order compose_environment adds them, since both checks below compare in order.
  Entries own = {L"DAXO_DIST_DIR=" + plan.installation_root};
  if (module_directory_exists) {
    own.push_back(L"OPENSSL_MODULES=" + plan.module_directory_path);
    own.push_back(L"OPENSSL_CONF=" + plan.config_file_path);
  }
  Entries expected = inherited;
  expected.insert(expected.end(), own.begin(), own.end());
  std::string context = printable(inherited);
  require(composed == expected, "the block's entries in order, then the launcher's variables",
          context + "\ncomposed " + printable(composed));

  // The temporary block lives until the end of this statement, by which time split_at_nulls has
  // copied the pieces out; a view kept longer would dangle.
  Entries final = split_at_nulls(environment_block_view(final_block(composed).c_str()));
  context += "\n-> " + printable(final);
  // An inherited SYSTEMROOT, in whatever letter case, stays in its own place. Otherwise the
  // appended one is last and has to come off before the tail is compared with own.
  if (count_named(inherited, L"SYSTEMROOT") == 0) {
    require(final.back() == L"SYSTEMROOT=" + std::wstring(kOwnSystemRoot), "SYSTEMROOT appended last", context);
    final.pop_back();
  }
  // The size test goes first, as the subtraction would otherwise step before the beginning of a
  // short list.
  require(
      final.size() >= own.size() && Entries(final.end() - static_cast<std::ptrdiff_t>(own.size()), final.end()) == own,
      "the launcher's variables end the environment and win over inherited ones", context);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::wstring units = utf16_units(data, size);
  // split_at_nulls turns empty text into one empty entry, so the list with no entries needs a case
  // of its own.
  check_final_form(units.empty() ? Entries{} : split_at_nulls(units));
  check_composed(units);
  return 0;
}
