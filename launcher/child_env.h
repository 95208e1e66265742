#pragma once

// The child's environment: the launcher's own entries in order, then the
// variables that tell the application where it is installed. Pure functions of
// their inputs; the system side lives in child_env_win.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "layout.h"

// The launcher's entries are views into the block the system gave it, which
// outlives the list: a large environment is never copied entry by entry.
struct EnvironmentList {
  std::vector<std::wstring_view> inherited;
  std::vector<std::wstring> added;  // DAXO_DIST_DIR, then OPENSSL_MODULES and OPENSSL_CONF
};

// Three-way comparison of two variable names without regard to letter case, unit
// by unit: names of different lengths are never equal.
using NameCompare = int (*)(std::wstring_view, std::wstring_view);

// The entries of a block, separated by nulls, without the nulls that end it.
std::wstring_view environment_block_view(const wchar_t* block);

// The launcher's entries in block order, then DAXO_DIST_DIR and, when the module
// directory exists, OPENSSL_MODULES and OPENSSL_CONF.
EnvironmentList compose_environment(std::wstring_view block, const LaunchPlan& plan, bool module_directory_exists);

// The text before the first '=' (the second, for an entry that starts with '=');
// empty for an entry without '='.
std::optional<std::wstring_view> environment_name(std::wstring_view entry);

// The child's block: one entry per name. Of the inherited entries, the first of
// each name stays in its own place, as that is the one the system's lookup of
// the name finds, in the caller's process and in a runtime started directly; an
// added entry replaces every inherited one of its name. Empty entries are
// dropped; SYSTEMROOT is appended with `own_systemroot` when no entry has that
// name; each entry is followed by a null, then one more null.
std::wstring final_environment_block(std::span<const std::wstring_view> inherited, std::span<const std::wstring> added,
                                     std::wstring_view own_systemroot, NameCompare compare_names);
