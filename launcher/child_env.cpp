#include "child_env.h"

#include <algorithm>
#include <cstddef>
#include <cwchar>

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
  std::size_t start = 0;
  while (start < block.size()) {
    std::size_t end = block.find(L'\0', start);
    if (end == std::wstring_view::npos) {
      end = block.size();
    }
    if (end == start) {
      break;  // the empty entry ends the block
    }
    list.emplace_back(block.substr(start, end - start));
    start = end + 1;
  }
  list.push_back(L"DAXO_DIST_DIR=" + plan.installation_root);
  if (module_directory_exists) {
    list.push_back(L"OPENSSL_MODULES=" + plan.module_directory_path);
    list.push_back(L"OPENSSL_CONF=" + plan.config_file_path);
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

EnvironmentList final_environment(const EnvironmentList& list, std::wstring_view own_systemroot,
                                  const NameCompare& compare_names) {
  // Sorting the named entries brings each group of equal names together, so the
  // last of each group is found in n log n comparisons, not n squared.
  struct Named {
    std::wstring_view name;
    std::size_t index;
  };
  std::vector<Named> named;
  named.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (const auto name = environment_name(list[i])) {
      named.push_back({*name, i});
    }
  }
  std::stable_sort(named.begin(), named.end(),
                   [&](const Named& a, const Named& b) { return compare_names(a.name, b.name) < 0; });

  std::vector<bool> keep(list.size(), true);
  bool has_systemroot = false;
  for (std::size_t i = 0; i < named.size(); ++i) {
    const bool last_of_group = i + 1 == named.size() || compare_names(named[i].name, named[i + 1].name) != 0;
    if (!last_of_group) {
      keep[named[i].index] = false;  // stable order: the group's last entry comes last
    } else if (!has_systemroot && compare_names(named[i].name, L"SYSTEMROOT") == 0) {
      has_systemroot = true;
    }
  }

  EnvironmentList result;
  result.reserve(list.size() + 1);
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (keep[i] && !list[i].empty()) {
      result.push_back(list[i]);
    }
  }
  if (!has_systemroot) {
    result.push_back(L"SYSTEMROOT=" + std::wstring(own_systemroot));
  }
  return result;
}

std::wstring environment_block(const EnvironmentList& entries) {
  std::size_t size = 1;
  for (const std::wstring& entry : entries) {
    size += entry.size() + 1;
  }
  std::wstring block;
  block.reserve(entries.empty() ? 2 : size);
  for (const std::wstring& entry : entries) {
    block += entry;
    block += L'\0';
  }
  if (entries.empty()) {
    block += L'\0';
  }
  block += L'\0';
  return block;
}
