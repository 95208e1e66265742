// The child's environment. The input's null units separate entries.
//
// The final form of an arbitrary list, split into inherited entries and added
// ones, is checked against a plain quadratic reading of the rules (each name
// once: of the inherited entries the first of a name in its own place, unless an
// added entry has the name; order otherwise unchanged, empty entries gone,
// SYSTEMROOT appended when missing), and for the invariants themselves; its
// block reads back as the same entries. The same units read as the launcher's
// own block and composed with a plan end, in final form, with the launcher's
// variables, once each.

#include <algorithm>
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

std::wstring final_block(const Entries& inherited, const Entries& added) {
  const std::vector<std::wstring_view> entries(inherited.begin(), inherited.end());
  return final_environment_block(entries, added, kOwnSystemRoot, compare_ascii_ignoring_case);
}

// Whether an entry of `list` in [from, to) has the name.
bool named_in(const Entries& list, std::size_t from, std::size_t to, std::wstring_view name) {
  for (std::size_t i = from; i < to && i < list.size(); ++i) {
    const auto other = environment_name(list[i]);
    if (other && same_name(name, *other)) {
      return true;
    }
  }
  return false;
}

Entries expected_final_form(const Entries& inherited, const Entries& added) {
  Entries expected;
  bool has_systemroot = false;
  const auto keep = [&](const std::wstring& entry) {
    expected.push_back(entry);
    const auto name = environment_name(entry);
    has_systemroot = has_systemroot || (name && same_name(*name, L"SYSTEMROOT"));
  };
  for (std::size_t i = 0; i < inherited.size(); ++i) {
    const auto name = environment_name(inherited[i]);
    if (!inherited[i].empty() &&
        !(name && (named_in(inherited, 0, i, *name) || named_in(added, 0, added.size(), *name)))) {
      keep(inherited[i]);
    }
  }
  for (std::size_t i = 0; i < added.size(); ++i) {
    const auto name = environment_name(added[i]);
    if (!added[i].empty() && !(name && named_in(added, i + 1, added.size(), *name))) {
      keep(added[i]);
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

void check_final_form(const Entries& list, std::size_t added_count) {
  const std::size_t inherited_count = list.size() - std::min(added_count, list.size());
  const Entries inherited(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(inherited_count));
  const Entries added(list.begin() + static_cast<std::ptrdiff_t>(inherited_count), list.end());
  const std::wstring block = final_block(inherited, added);
  const std::string context = printable(inherited) + " + " + printable(added) + "\n-> " + printable(block);
  require(block.size() >= 2 && block.substr(block.size() - 2) == std::wstring(2, L'\0'),
          "the block ends with two nulls", context);
  const Entries final = split_at_nulls(environment_block_view(block.c_str()));
  require(final == expected_final_form(inherited, added),
          "first inherited of each name in its own place unless added, order kept, SYSTEMROOT added",
          context + "\nexpected " + printable(expected_final_form(inherited, added)));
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
  const bool module_directory_exists = units.size() % 2 == 1;
  const EnvironmentList composed_list = compose_environment(units, plan, module_directory_exists);
  Entries composed(composed_list.inherited.begin(), composed_list.inherited.end());
  composed.insert(composed.end(), composed_list.added.begin(), composed_list.added.end());

  const Entries inherited = entries_of_block(units);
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

  Entries final = split_at_nulls(environment_block_view(final_block(inherited, Entries(composed_list.added)).c_str()));
  context += "\n-> " + printable(final);
  if (count_named(inherited, L"SYSTEMROOT") == 0) {
    require(final.back() == L"SYSTEMROOT=" + std::wstring(kOwnSystemRoot), "SYSTEMROOT appended last", context);
    final.pop_back();
  }
  require(
      final.size() >= own.size() && Entries(final.end() - static_cast<std::ptrdiff_t>(own.size()), final.end()) == own,
      "the launcher's variables end the environment and win over inherited ones", context);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::wstring units = utf16_units(data, size);
  // Some of the entries stand for the launcher's own, by the input's length.
  check_final_form(units.empty() ? Entries{} : split_at_nulls(units), units.size() % 4);
  check_composed(units);
  return 0;
}
