#include "child_env.h"

#include <algorithm>
#include <cstddef>
#include <cwchar>
#include <span>

std::wstring_view environment_block_view(const wchar_t* block) {
  if (block == nullptr) {
    return {};
  }
  const wchar_t* end = block;
  while (*end != L'\0') {
    end += std::wcslen(end) + 1;
  }
  // The last entry's own null is left out with the empty entry after it.
  return {block, static_cast<std::size_t>(end == block ? 0 : end - block - 1)};
}

EnvironmentList compose_environment(std::wstring_view block, const LaunchPlan& plan, bool module_directory_exists) {
  EnvironmentList list;
  list.inherited.reserve(static_cast<std::size_t>(std::count(block.begin(), block.end(), L'\0')) + 1);
  std::size_t start = 0;
  while (start < block.size()) {
    std::size_t end = block.find(L'\0', start);
    if (end == std::wstring_view::npos) {
      end = block.size();
    }
    if (end == start) {
      break;  // the empty entry ends the block
    }
    list.inherited.push_back(block.substr(start, end - start));
    start = end + 1;
  }
  list.added.push_back(L"DAXO_DIST_DIR=" + plan.installation_root);
  if (module_directory_exists) {
    list.added.push_back(L"OPENSSL_MODULES=" + plan.module_directory_path);
    list.added.push_back(L"OPENSSL_CONF=" + plan.config_file_path);
  }
  return list;
}

std::optional<std::wstring_view> environment_name(std::wstring_view entry) {
  const std::size_t equals = entry.find(L'=', entry.empty() ? 0 : 1);
  if (equals == std::wstring_view::npos) {
    return std::nullopt;
  }
  return entry.substr(0, equals);
}

namespace {

// Which entries the final form keeps (indices over the inherited entries, then
// the added ones): one of each name, and no empty one.
struct KeptEntries {
  std::vector<bool> keep;
  bool has_systemroot = false;
};

KeptEntries kept_entries(std::span<const std::wstring_view> entries, std::size_t inherited_count,
                         NameCompare compare_names) {
  // Sorting the named entries brings each group of equal names together, so the
  // one to keep of each group is found in n log n comparisons, not n squared.
  struct Named {
    std::wstring_view name;
    std::size_t index;
  };
  std::vector<Named> named;
  named.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (const auto name = environment_name(entries[i])) {
      named.push_back({*name, i});
    }
  }
  // Only the grouping matters, not the order of the groups: ordering by length
  // first leaves the slower comparison of names to names of one length.
  const auto same_name = [&](std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() && compare_names(a, b) == 0;
  };
  std::stable_sort(named.begin(), named.end(), [&](const Named& a, const Named& b) {
    return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : compare_names(a.name, b.name) < 0;
  });

  KeptEntries kept{std::vector<bool>(entries.size(), true), false};
  for (std::size_t first = 0; first < named.size();) {
    std::size_t end = first + 1;
    while (end < named.size() && same_name(named[first].name, named[end].name)) {
      ++end;
    }
    // The sort is stable, so a group's entries are in list order and an added
    // one, if any, comes last.
    const std::size_t kept_one = named[end - 1].index >= inherited_count ? end - 1 : first;
    for (std::size_t i = first; i < end; ++i) {
      kept.keep[named[i].index] = i == kept_one;
    }
    kept.has_systemroot = kept.has_systemroot || same_name(named[first].name, L"SYSTEMROOT");
    first = end;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].empty()) {
      kept.keep[i] = false;
    }
  }
  return kept;
}

}  // namespace

std::wstring final_environment_block(std::span<const std::wstring_view> inherited, std::span<const std::wstring> added,
                                     std::wstring_view own_systemroot, NameCompare compare_names) {
  constexpr std::wstring_view kSystemRoot = L"SYSTEMROOT=";
  std::vector<std::wstring_view> entries(inherited.begin(), inherited.end());
  entries.insert(entries.end(), added.begin(), added.end());
  const KeptEntries kept = kept_entries(entries, inherited.size(), compare_names);
  std::size_t size = 1 + (kept.has_systemroot ? 0 : kSystemRoot.size() + own_systemroot.size() + 1);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    size += kept.keep[i] ? entries[i].size() + 1 : 0;
  }
  std::wstring block;
  block.reserve(size);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (kept.keep[i]) {
      block += entries[i];
      block += L'\0';
    }
  }
  if (!kept.has_systemroot) {
    block += kSystemRoot;
    block += own_systemroot;
    block += L'\0';
  }
  block += L'\0';
  return block;
}
