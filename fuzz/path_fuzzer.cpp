// Cleaning, joining and the directory part by Windows rules. Cleaning is
// idempotent, gives no volume to a path that had none, and its result has the
// clean shape (backslashes only, no empty or "." element, ".." only where nothing
// is left to remove, a trailing separator only at a root); joining gives a clean
// path and can be done one element at a time, for names after a clean base; the
// directory part is clean apart from its volume, kept as written.
//
// The input: a path, then the elements to join, separated by null units.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "layout.h"

namespace {

Path with_backslashes(PathView path) {
  Path out(path);
  for (wchar_t& c : out) {
    c = c == L'/' ? L'\\' : c;
  }
  return out;
}

std::vector<PathView> elements_of(PathView rest) {
  std::vector<PathView> elements;
  std::size_t start = 0;
  while (start <= rest.size()) {
    const std::size_t end = std::min(rest.find(L'\\', start), rest.size());
    elements.push_back(rest.substr(start, end - start));
    start = end + 1;
  }
  return elements;
}

// What a clean path looks like after its volume.
void require_clean_shape(const Path& path, const std::string& context) {
  require(path.find(L'/') == Path::npos, "a clean path holds backslashes only", context);
  PathView rest = PathView(path).substr(volume_length(path));
  if (rest.empty() || rest == L"\\" || rest == L".") {
    return;
  }
  // A relative path whose first element reads as a drive keeps ".\" in front.
  if (volume_length(path) == 0 && rest.starts_with(L".\\") && volume_length(rest.substr(2)) > 0) {
    rest.remove_prefix(2);
  }
  const bool rooted = rest[0] == L'\\';
  bool before_first_name = true;
  for (const PathView element : elements_of(rooted ? rest.substr(1) : rest)) {
    require(!element.empty(), "no empty element: no run of separators, no trailing one", context);
    require(element != L".", "no \".\" element", context);
    if (element == L"..") {
      require(!rooted && before_first_name, "\"..\" only leads a relative path", context);
    } else {
      before_first_name = false;
    }
  }
}

void check_clean(const Path& path) {
  const Path cleaned = clean_path(path);
  const std::string context = printable(path) + " -> " + printable(cleaned);
  require(volume_length(path) > 0 || volume_length(cleaned) == 0, "a path without a volume gains none", context);
  require(clean_path(cleaned) == cleaned, "cleaning is idempotent", context + " -> " + printable(clean_path(cleaned)));
  require(!cleaned.empty(), "cleaning never gives nothing (an empty path is \".\")", context);
  require_clean_shape(cleaned, context);
}

void check_directory_part(const Path& path) {
  const Path directory = directory_part(path);
  const std::string context = printable(path) + " -> " + printable(directory);
  require(clean_path(directory) == with_backslashes(directory), "the directory part is clean but for its volume",
          context);
  require_clean_shape(with_backslashes(directory), context);
}

bool is_name(PathView element) { return element.find_first_of(L"\\/") == PathView::npos; }

void check_join(const std::vector<std::wstring>& pieces) {
  const Path base = pieces[0];
  const Path first = pieces.size() > 1 ? pieces[1] : Path();
  const Path second = pieces.size() > 2 ? pieces[2] : Path();
  const Path joined = join_path(base, {first, second});
  const std::string context = printable(pieces) + " -> " + printable(joined);
  const bool nothing_to_join = base.empty() && first.empty() && second.empty();
  require(joined.empty() == nothing_to_join, "joining gives nothing only from nothing", context);
  require(nothing_to_join || clean_path(joined) == joined, "a joined path is clean", context);

  // Only for names after a clean base: a base such as "\\" cleans to "\", after
  // which "s" no longer makes a UNC server, and a text that ends with a colon
  // takes no separator ("x\C:" and "y" make "x\C:y"). Neither is a directory.
  const Path partial = join_path(base, {first});
  if (clean_path(base) == base && is_name(first) && is_name(second) && (partial.empty() || partial.back() != L':')) {
    const Path stepwise = join_path(partial, {second});
    require(stepwise == joined, "joining two names is joining one, then the other",
            context + " stepwise " + printable(stepwise));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::wstring> pieces = split_at_nulls(utf16_units(data, size));
  check_clean(pieces[0]);
  check_directory_part(pieces[0]);
  check_join(pieces);
  return 0;
}
