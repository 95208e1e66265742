#pragma once

// The system side of the installation layout: the launcher's own path and the
// file-system queries behind the link walk.

#include <cstdint>

#include "layout.h"
#include "result.h"

// The full path of the running executable, asked for with a buffer that grows by
// `step` units while the answer fills it.
Result<Path> own_executable_path(std::uint32_t step = 1024);

// Attributes, reparse tag and stored name of the last element of `path`, without
// following it.
Result<ElementInfo> query_element(const Path& path);

// The target stored in the symbolic link at `path`, as the walk continues from it.
Result<Path> read_link_target(const Path& path);

LinkQueries system_link_queries();

// Fails only when the system cannot report the executable's own path.
Result<LaunchPlan> make_launch_plan();
