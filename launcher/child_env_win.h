#pragma once

// The system side of the child's environment.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "child_env.h"

// Follows links and junctions; false when the status cannot be had or is not a directory.
bool is_directory(const Path& path);

// The launcher's own value of one variable; empty when it has none.
std::optional<std::wstring> own_environment_variable(const wchar_t* name);

// Names compared as the system compares them, ordinal and without letter case.
int compare_names_ignoring_case(std::wstring_view a, std::wstring_view b);

struct EnvironmentStringsDeleter {
  void operator()(wchar_t* block) const noexcept;
};

// The child's environment together with the launcher's block that its inherited
// entries view.
struct ChildEnvironment {
  std::unique_ptr<wchar_t, EnvironmentStringsDeleter> block;
  EnvironmentList list;
};

// Reads the launcher's environment at this point; silent on every failure.
ChildEnvironment make_child_environment(const LaunchPlan& plan);

// The block handed to the child: the list in its final form.
std::wstring child_environment_block(const EnvironmentList& list);
