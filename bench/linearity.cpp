// linearity CASE N
// Runs one pure function of the launcher once on an input of size N, with
// callgrind's collection switched on around that call only, so that the
// instruction count at N and 10N shows how the function grows. A native build:
// the pure core has no system calls, and callgrind counts are free of the noise
// of timing. Cases:
//   compose  compose_environment on a block of N entries
//   final    final_environment_block on N entries, every name twice in two letter cases
//   block    final_environment_block on N entries of distinct names
//   split    launcher_arguments on a command line of N arguments of mixed forms
//   cmdline  child_command_line with N arguments of mixed forms
//   quote    quote_argument on one argument of 32N units full of quotes and backslashes

#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "child_env.h"
#include "child_process.h"

namespace {

const LaunchPlan kPlan{
    L"C:\\Program Files\\Tool",
    L"C:\\Program Files\\Tool\\node-runtime\\node.exe",
    L"C:\\Program Files\\Tool\\dist\\index.cjs",
    L"C:\\Program Files\\Tool\\openssl\\lib\\ossl-modules",
    L"C:\\Program Files\\Tool\\openssl\\openssl.cnf",
};

std::size_t name_comparisons = 0;

wchar_t ascii_upper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

// What CompareStringOrdinal with ignore-case does (a table lookup per unit), for
// the ASCII names used here.
int compare_ignoring_case(std::wstring_view a, std::wstring_view b) {
  ++name_comparisons;
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < common; ++i) {
    const wchar_t left = ascii_upper(a[i]);
    const wchar_t right = ascii_upper(b[i]);
    if (left != right) {
      return left < right ? -1 : 1;
    }
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::wstring entry(std::size_t i, bool lower_case) {
  std::wstring name = (lower_case ? L"bench_var_" : L"BENCH_VAR_") + std::to_wstring(i);
  return name + L"=C:\\Users\\bench\\AppData\\Local\\Programs\\tool-" + std::to_wstring(i) + L"\\bin";
}

std::vector<std::wstring> distinct_entries(std::size_t n) {
  std::vector<std::wstring> list;
  for (std::size_t i = 0; i < n; ++i) {
    list.push_back(entry(i, false));
  }
  return list;
}

std::vector<std::wstring> twice_named_entries(std::size_t n) {
  std::vector<std::wstring> list;
  for (std::size_t i = 0; i < n; ++i) {
    list.push_back(entry(i % (n / 2 + 1), i % 2 == 1));
  }
  return list;
}

ArgumentList mixed_arguments(std::size_t n) {
  static const wchar_t* const kForms[] = {
      L"src/file-", L"--name=with space ", L"say \"hi\" ", L"C:\\dir with space\\", L"a\\\\\"b", L""};
  ArgumentList arguments;
  for (std::size_t i = 0; i < n; ++i) {
    const std::wstring_view form = kForms[i % std::size(kForms)];
    arguments.push_back(form.empty() ? std::wstring() : std::wstring(form) + std::to_wstring(i));
  }
  return arguments;
}

std::wstring hostile_argument(std::size_t n) {
  std::wstring argument;
  while (argument.size() < 32 * n) {
    argument += L"a b\\\\\"c\\ \"\" \\\\";
  }
  return argument + L"\\\\";
}

// The call is made twice and counted the second time, so that lazy symbol binding
// and the first growth of the allocator's pools are left out.
template <class Call>
std::size_t counted(Call call) {
  std::size_t size = call();
  CALLGRIND_TOGGLE_COLLECT;
  size = call();
  CALLGRIND_TOGGLE_COLLECT;
  return size;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: linearity compose|final|block|split|cmdline|quote N\n");
    return 2;
  }
  const std::string_view which = argv[1];
  const auto n = static_cast<std::size_t>(std::strtoull(argv[2], nullptr, 10));

  std::size_t size = 0;
  if (which == "compose") {
    std::wstring block;
    for (const std::wstring& item : distinct_entries(n)) {
      block += item;
      block += L'\0';
    }
    size = counted([&] { return compose_environment(block, kPlan, true).inherited.size(); });
  } else if (which == "final") {
    const std::vector<std::wstring> list = twice_named_entries(n);
    const std::vector<std::wstring_view> entries(list.begin(), list.end());
    size = counted([&] {
      name_comparisons = 0;
      return final_environment_block(entries, {}, L"C:\\Windows", compare_ignoring_case).size();
    });
    std::printf("name_comparisons=%zu\n", name_comparisons);
  } else if (which == "block") {
    const std::vector<std::wstring> list = distinct_entries(n);
    const std::vector<std::wstring_view> entries(list.begin(), list.end());
    size = counted([&] { return final_environment_block(entries, {}, L"C:\\Windows", compare_ignoring_case).size(); });
  } else if (which == "split") {
    std::wstring line = quote_argument(kPlan.runtime_path);
    for (const std::wstring& argument : mixed_arguments(n)) {
      line += L' ' + quote_argument(argument);
    }
    size = counted([&] { return launcher_arguments(line).size(); });
  } else if (which == "cmdline") {
    const ArgumentList arguments = mixed_arguments(n);
    size = counted([&] { return child_command_line(kPlan, arguments).size(); });
  } else if (which == "quote") {
    const std::wstring argument = hostile_argument(n);
    size = counted([&] { return quote_argument(argument).size(); });
  } else {
    std::fprintf(stderr, "linearity: unknown case %s\n", argv[1]);
    return 2;
  }
  std::printf("%s %zu -> %zu\n", argv[1], n, size);
  return 0;
}
