/*
 * Builds the failure line in a buffer the caller has sized, without a terminating null.
 */
#include "failure.h"

#include <algorithm>

void make_failure_line(std::wstring_view text, wchar_t* line) {
  wchar_t* const after_prefix = std::copy(kFailurePrefix.begin(), kFailurePrefix.end(), line);
  *std::copy(text.begin(), text.end(), after_prefix) = L'\n';
}
