// The walk that resolves symbolic links, over a fake file system made from the
// input. The walk ends, follows at most kMaxLinks links, and gives either
// nothing or a clean absolute path with an upper-case drive letter. Over a file
// system without links it only cleans the path. A failed query, or a link with
// an empty target, fails the whole walk; a junction is accepted only last; a
// link to an absolute path walks as that path does.
//
// The input's null units separate a start path, then groups of three: a kind
// (its first unit modulo 4: ordinary, symbolic link, mount point, unreadable),
// an element name, and the link's target or the name as the disk stores it. An
// entry stands for every element of that name, whatever its directory, so short
// inputs make chains and cycles. An element with no entry is an ordinary one,
// stored as spelled.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "layout.h"

namespace {

// In the order of the kind unit's value modulo 4.
enum class FakeKind { ordinary, symlink, mount_point, failing };

struct FakeEntry {
  FakeKind kind = FakeKind::ordinary;
  Path text;  // the target of a link, or the name as stored
};

std::wstring folded(PathView text) {
  std::wstring out(text);
  for (wchar_t& c : out) {
    c = ascii_upper(c);
  }
  return out;
}

PathView last_element(const Path& path) { return PathView(path).substr(path.find_last_of(L'\\') + 1); }

// A directory listing never reports a separator, "." or ".." as a name.
bool is_storable_name(PathView name) {
  return !name.empty() && name != L"." && name != L".." && name.find_first_of(L"\\/") == PathView::npos;
}

class FakeFileSystem {
public:
  explicit FakeFileSystem(const std::vector<std::wstring>& pieces) {
    for (std::size_t i = 1; i + 1 < pieces.size(); i += 3) {
      const auto kind = static_cast<FakeKind>(pieces[i].empty() ? 0 : pieces[i][0] % 4);
      const Path text = i + 2 < pieces.size() ? pieces[i + 2] : Path();
      entries_[folded(pieces[i + 1])] = FakeEntry{kind, text};
    }
  }

  void add_link(const Path& name, const Path& target) { entries_[folded(name)] = FakeEntry{FakeKind::symlink, target}; }

  LinkQueries queries() {
    return LinkQueries{[this](const Path& path) { return element(path); },
                       [this](const Path& path) { return link_target(path); }};
  }

  std::size_t element_queries = 0;
  std::size_t target_queries = 0;
  bool any_query_failed = false;
  std::size_t last_mount_point_query = 0;  // counted from 1; 0 for none

private:
  Result<ElementInfo> element(const Path& path) {
    ++element_queries;
    require(volume_length(path) > 0, "the walk asks only for absolute paths", printable(path));
    const PathView name = last_element(path);
    const auto found = entries_.find(folded(name));
    if (found == entries_.end()) {
      return ElementInfo{ElementKind::ordinary, Path(name)};
    }
    switch (found->second.kind) {
      case FakeKind::symlink:
        return ElementInfo{ElementKind::symlink, Path(name)};
      case FakeKind::mount_point:
        last_mount_point_query = element_queries;
        return ElementInfo{ElementKind::mount_point, Path(name)};
      case FakeKind::failing:
        any_query_failed = true;
        return SystemError{5};
      case FakeKind::ordinary:
        return ElementInfo{ElementKind::ordinary,
                           is_storable_name(found->second.text) ? found->second.text : Path(name)};
    }
  }

  Result<Path> link_target(const Path& path) {
    ++target_queries;
    const auto found = entries_.find(folded(last_element(path)));
    require(found != entries_.end() && found->second.kind == FakeKind::symlink, "a target is read only from a link",
            printable(path));
    any_query_failed = any_query_failed || found->second.text.empty();
    return found->second.text;
  }

  std::map<std::wstring, FakeEntry> entries_;
};

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// A volume with a root below which elements can be walked. A server alone
// ("\\srv\") is none: the next element would be read back as its share.
bool has_rooted_volume(PathView path) {
  const std::size_t volume = volume_length(path);
  if (volume == 0 || volume >= path.size() || !is_separator(path[volume])) {
    return false;
  }
  const bool device = (path[2] == L'?' || path[2] == L'.') && is_separator(path[3]);
  const bool unc = is_separator(path[0]) && is_separator(path[1]) && !device;
  return !unc || path.substr(2, volume - 2).find_first_of(L"\\/") != PathView::npos;
}

// What the walk gives where nothing is a link: the path cleaned, the drive
// upper-cased; nothing when the cleaned path has no volume with a root.
std::optional<Path> cleaned_with_upper_drive(PathView path) {
  Path cleaned = clean_path(path);
  if (!has_rooted_volume(cleaned)) {
    return std::nullopt;
  }
  if (volume_length(cleaned) == 2) {
    cleaned[0] = ascii_upper(cleaned[0]);
  }
  return cleaned;
}

void require_resolved_shape(const std::optional<Path>& resolved, const std::string& context) {
  if (!resolved) {
    return;
  }
  require(clean_path(*resolved) == *resolved, "the result is clean", context);
  require(has_rooted_volume(*resolved), "the result is absolute", context);
  if (volume_length(*resolved) == 2) {
    require((*resolved)[0] == ascii_upper((*resolved)[0]), "the drive letter is upper case", context);
  }
}

// A link stands for its target: "Q:\<link>\tail", where the link points at the
// start path, walks as the start path followed by "\tail" does. Only for a clean
// absolute start, so that both walks see the same text after the link, and only
// where the extra link stays within the limit.
void check_link_stands_for_target(const std::vector<std::wstring>& pieces) {
  const Path& target = pieces[0];
  if (volume_length(target) == 0 || clean_path(target) != target) {
    return;
  }
  const Path link_name(L"\0link", 5);  // no name from the input holds a null unit
  FakeFileSystem direct(pieces);
  const std::optional<Path> walked = resolve_links(target + L"\\tail", direct.queries());
  FakeFileSystem linked(pieces);
  linked.add_link(link_name, target);
  const std::optional<Path> through_link = resolve_links(L"Q:\\" + link_name + L"\\tail", linked.queries());
  if (direct.target_queries < static_cast<std::size_t>(kMaxLinks)) {
    require(through_link == walked, "a link stands for its target",
            printable(pieces) + "\ndirect " + (walked ? printable(*walked) : "nothing") + "\nthrough a link " +
                (through_link ? printable(*through_link) : "nothing"));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::wstring> pieces = split_at_nulls(utf16_units(data, size));
  const Path& start = pieces[0];

  FakeFileSystem fake(pieces);
  const std::optional<Path> resolved = resolve_links(start, fake.queries());
  const std::string context = printable(pieces) + "\n-> " + (resolved ? printable(*resolved) : "nothing");
  require(fake.target_queries <= static_cast<std::size_t>(kMaxLinks), "at most 255 links followed", context);
  // Each link puts at most one input's worth of text in front of what is left.
  require(fake.element_queries <= (fake.target_queries + 1) * (size + 1), "the walk ends", context);
  require_resolved_shape(resolved, context);
  require(!resolved || !fake.any_query_failed, "an element that cannot be queried fails the walk", context);
  require(!resolved || fake.last_mount_point_query == 0 || fake.last_mount_point_query == fake.element_queries,
          "a junction only at the end", context);

  FakeFileSystem without_links(std::vector<std::wstring>{});
  const std::optional<Path> cleaned = resolve_links(start, without_links.queries());
  require(cleaned == cleaned_with_upper_drive(start), "without links the walk only cleans",
          printable(start) + " -> " + (cleaned ? printable(*cleaned) : "nothing"));
  check_link_stands_for_target(pieces);
  return 0;
}
