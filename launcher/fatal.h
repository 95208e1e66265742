#pragma once

#include <string_view>

// Writes the failure line with `text` to standard error and ends the launcher
// with exit code 1. Allocates nothing for a short text, so that running out of
// memory can be reported through it too.
[[noreturn]] void fatal(std::wstring_view text);
