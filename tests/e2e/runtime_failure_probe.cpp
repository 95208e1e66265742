// A program linked like launcher.exe (the same entry without the C runtime's
// start-up code, the same fatal and routing of the C++ runtime's failures) that
// forces the failure its one argument names. Each must end with the failure line;
// "none" does nothing and exits 0.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"

namespace {

// Kept where the compiler cannot see them, so that no allocation is optimised away.
volatile std::size_t huge_size = SIZE_MAX / 2;
void* volatile kept = nullptr;

void force(std::wstring_view failure) {
  if (failure == L"allocation") {
    kept = ::operator new(huge_size);
  } else if (failure == L"array_allocation") {
    kept = new char[huge_size];
  } else if (failure == L"aligned_allocation") {
    kept = ::operator new (huge_size, std::align_val_t{64});
  } else if (failure == L"string_length") {
    std::wstring text;
    text.reserve(text.max_size() + (huge_size & 1));
    kept = text.data();
  } else if (failure == L"vector_length") {
    std::vector<std::uint64_t> values;
    values.reserve(values.max_size() + (huge_size & 1));
    kept = values.data();
  } else if (failure == L"empty_function") {
    const std::function<void()> empty;
    empty();
  }
}

}  // namespace

extern "C" [[noreturn]] void failure_probe_main();

void failure_probe_main() {
  const ArgumentList arguments = launcher_arguments(GetCommandLineW());
  force(arguments.empty() ? std::wstring_view() : std::wstring_view(arguments.front()));
  ExitProcess(0);
}
