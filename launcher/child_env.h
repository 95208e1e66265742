#pragma once

// The child's environment: the launcher's own entries in order, then the
// variables that tell the application where it is installed. Pure functions of
// their inputs; the system side lives in child_env_win.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "layout.h"

using EnvironmentList = std::vector<std::wstring>;

// Three-way comparison of two variable names without regard to letter case.
using NameCompare = std::function<int(std::wstring_view, std::wstring_view)>;

// The entries of a block, separated by nulls, without the nulls that end it.
std::wstring_view environment_block_view(const wchar_t* block);

// The launcher's entries in block order, then DAXO_DIST_DIR and, when the module
// directory exists, OPENSSL_MODULES and OPENSSL_CONF.
EnvironmentList compose_environment(std::wstring_view block, const LaunchPlan& plan, bool module_directory_exists);

// The text before the first '=' (the second, for an entry that starts with '=');
// empty for an entry without '='.
std::optional<std::wstring_view> environment_name(std::wstring_view entry);

// One entry per name, the last one kept in its own place; empty entries dropped;
// SYSTEMROOT appended with `own_systemroot` when no entry has that name.
EnvironmentList final_environment(const EnvironmentList& list, std::wstring_view own_systemroot,
                                  const NameCompare& compare_names);

// environment_block(final_environment(...)) without copying every entry on the way,
// which for a large environment costs more than the rest of the launcher.
std::wstring final_environment_block(const EnvironmentList& list, std::wstring_view own_systemroot,
                                     const NameCompare& compare_names);

// Each entry followed by a null, then one more null (two for an empty list).
std::wstring environment_block(const EnvironmentList& entries);
