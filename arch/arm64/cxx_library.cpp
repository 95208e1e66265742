// The C++ library's own definitions that the launcher's code needs beyond what
// its headers hold: just the tag for the non-throwing allocation forms, which
// std::stable_sort asks for. The allocation functions and failure entry points
// themselves are replaced in launcher/runtime_failures.cpp, as on x64.

#include <new>

namespace std {
const nothrow_t nothrow{};
}  // namespace std
