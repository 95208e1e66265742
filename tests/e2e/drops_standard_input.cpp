// A fault put into a launcher for one purpose: to show that the runner of the
// Windows test bundle fails, and names the tests that found it, when the launcher
// under test is wrong. This launcher's child gets no standard input.
//
// The launcher reaches kernel32's GetStdHandle through the import slot
// __imp_GetStdHandle. Defined here, in an object linked ahead of the import
// library, the slot holds the function below instead, which answers "none" for
// standard input and asks the real one for the rest. No source of the launcher
// changes for it. No windows.h here: it declares that slot itself.

extern "C" {
void* GetModuleHandleW(const wchar_t* name);
void* GetProcAddress(void* module, const char* name);
}

namespace {

using GetStdHandleFunction = void* (*)(unsigned long);
constexpr auto kStandardInput = static_cast<unsigned long>(-10);

void* get_std_handle_without_input(unsigned long which) {
  if (which == kStandardInput) {
    return nullptr;
  }
  void* const real = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetStdHandle");
  return reinterpret_cast<GetStdHandleFunction>(real)(which);
}

}  // namespace

extern "C" {
extern GetStdHandleFunction __imp_GetStdHandle;
GetStdHandleFunction __imp_GetStdHandle = get_std_handle_without_input;
}
