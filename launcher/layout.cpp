#include "layout.h"

#include <vector>

namespace {

constexpr wchar_t kSeparator = L'\\';

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool is_ascii_letter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

wchar_t ascii_upper(wchar_t c) { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

bool equals_ascii_ignoring_case(PathView a, PathView b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) {
      return false;
    }
  }
  return true;
}

std::size_t next_separator(PathView path, std::size_t from) {
  while (from < path.size() && !is_separator(path[from])) {
    ++from;
  }
  return from;
}

bool is_drive_volume(PathView volume) { return volume.size() == 2 && volume[1] == L':'; }

bool is_server_without_share(PathView volume) {
  const bool device = volume.size() >= 4 && (volume[2] == L'?' || volume[2] == L'.') && is_separator(volume[3]);
  return volume.size() >= 3 && is_separator(volume[0]) && is_separator(volume[1]) && !device &&
         next_separator(volume, 2) == volume.size();
}

Path with_backslashes(PathView text) {
  Path out(text);
  for (wchar_t& c : out) {
    if (c == L'/') {
      c = kSeparator;
    }
  }
  return out;
}

// Cleans what follows a volume. Kept apart from the volume so that a middle part
// starting with two separators is never mistaken for a UNC share.
Path clean_after_volume(PathView rest, bool after_volume) {
  const bool rooted = !rest.empty() && is_separator(rest[0]);
  std::vector<PathView> elements;
  std::size_t start = 0;
  while (start < rest.size()) {
    const std::size_t end = next_separator(rest, start);
    const PathView element = rest.substr(start, end - start);
    start = end + 1;
    if (element.empty() || element == L".") {
      continue;
    }
    if (element == L"..") {
      if (!elements.empty() && elements.back() != L"..") {
        elements.pop_back();
      } else if (!rooted) {
        elements.push_back(element);
      }
      continue;
    }
    elements.push_back(element);
  }

  Path out = rooted ? Path(1, kSeparator) : Path();
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) {
      out += kSeparator;
    }
    out += elements[i];
  }
  if (out.empty()) {
    out = L".";
  }
  // Without a volume, a first element such as "C:a" left in front by a ".." or
  // "." would read back as a path on drive C:; ".\" in front keeps it relative.
  if (!after_volume && volume_length(out) > 0) {
    out.insert(0, L".\\");
  }
  return out;
}

std::uint16_t read_u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t read_u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

std::size_t volume_length(PathView path) {
  if (path.size() >= 2 && path[1] == L':' && is_ascii_letter(path[0])) {
    return 2;
  }
  if (path.size() < 3 || !is_separator(path[0]) || !is_separator(path[1])) {
    return 0;
  }
  if (path.size() >= 4 && (path[2] == L'?' || path[2] == L'.') && is_separator(path[3])) {
    // A device prefix with its first element; "\\?\UNC\srv\share" also takes the share.
    std::size_t end = next_separator(path, 4);
    if (equals_ascii_ignoring_case(path.substr(4, end - 4), L"UNC") && end < path.size()) {
      end = next_separator(path, end + 1);
      if (end < path.size()) {
        end = next_separator(path, end + 1);
      }
    }
    return end;
  }
  if (is_separator(path[2])) {
    return 0;  // "\\\x" names no server
  }
  const std::size_t server_end = next_separator(path, 2);
  if (server_end + 1 >= path.size() || is_separator(path[server_end + 1])) {
    return server_end;  // a server without a share
  }
  return next_separator(path, server_end + 1);
}

Path clean_path(PathView path) {
  const std::size_t volume = volume_length(path);
  const Path out = with_backslashes(path.substr(0, volume));
  const Path cleaned = clean_after_volume(path.substr(volume), volume > 0);
  // A volume alone stays alone: "C:" rather than "C:.".
  return cleaned == L"." && volume > 0 ? out : out + cleaned;
}

Path join_path(PathView base, std::initializer_list<PathView> elements) {
  Path joined(base);
  for (const PathView element : elements) {
    if (element.empty()) {
      continue;
    }
    if (!joined.empty() && !is_separator(joined.back()) && joined.back() != L':') {
      joined += kSeparator;
    }
    joined += element;
  }
  return joined.empty() ? joined : clean_path(joined);
}

Path directory_part(PathView path) {
  const std::size_t volume = volume_length(path);
  std::size_t middle_end = volume;
  for (std::size_t i = path.size(); i > volume; --i) {
    if (is_separator(path[i - 1])) {
      middle_end = i;
      break;
    }
  }
  const Path cleaned = clean_after_volume(path.substr(volume, middle_end - volume), volume > 0);
  const Path volume_text(path.substr(0, volume));
  return cleaned == L"." && volume > 0 ? volume_text : volume_text + cleaned;
}

ElementKind classify_element(std::uint32_t attributes, std::uint32_t reparse_tag) {
  if ((attributes & kAttributeReparsePoint) == 0) {
    return ElementKind::ordinary;
  }
  switch (reparse_tag) {
    case kReparseTagSymlink:
      return ElementKind::symlink;
    case kReparseTagMountPoint:
      return ElementKind::mount_point;
    default:
      return ElementKind::ordinary;
  }
}

std::optional<ReparseTarget> read_reparse_buffer(const unsigned char* data, std::size_t size) {
  // Header: tag (4), data length (2), reserved (2). Symbolic links then hold four
  // name offsets and lengths (2 each) and flags (4); mount points only the four.
  constexpr std::size_t kHeader = 8;
  constexpr std::uint32_t kSymlinkRelative = 1;
  if (data == nullptr || size < kHeader) {
    return std::nullopt;
  }
  const std::uint32_t tag = read_u32(data);
  const std::size_t data_length = read_u16(data + 4);
  if (kHeader + data_length > size) {
    return std::nullopt;
  }
  std::size_t fixed = 0;
  if (tag == kReparseTagSymlink) {
    fixed = 12;
  } else if (tag == kReparseTagMountPoint) {
    fixed = 8;
  } else {
    return std::nullopt;
  }
  if (data_length < fixed) {
    return std::nullopt;
  }
  const std::size_t name_offset = read_u16(data + kHeader);
  const std::size_t name_length = read_u16(data + kHeader + 2);
  const unsigned char* names = data + kHeader + fixed;
  const std::size_t names_size = data_length - fixed;
  if (name_offset + name_length > names_size || name_length % 2 != 0) {
    return std::nullopt;
  }

  ReparseTarget result;
  result.tag = tag;
  result.relative = tag == kReparseTagSymlink && (read_u32(data + kHeader + 8) & kSymlinkRelative) != 0;
  result.target.reserve(name_length / 2);
  for (std::size_t i = 0; i < name_length; i += 2) {
    result.target += static_cast<wchar_t>(read_u16(names + name_offset + i));
  }
  return result;
}

Path from_internal_path(PathView target) {
  constexpr PathView kInternal = L"\\??\\";
  if (target.substr(0, kInternal.size()) != kInternal) {
    return Path(target);
  }
  const PathView rest = target.substr(kInternal.size());
  if (rest.size() >= 2 && is_ascii_letter(rest[0]) && rest[1] == L':') {
    return Path(rest);
  }
  if (rest.size() >= 4 && equals_ascii_ignoring_case(rest.substr(0, 3), L"UNC") && rest[3] == kSeparator) {
    return L"\\\\" + Path(rest.substr(4));
  }
  return L"\\\\?\\" + Path(rest);
}

std::optional<Path> symlink_target_from_buffer(const unsigned char* data, std::size_t size) {
  std::optional<ReparseTarget> stored = read_reparse_buffer(data, size);
  if (!stored || stored->tag != kReparseTagSymlink) {
    return std::nullopt;
  }
  return stored->relative ? std::move(stored->target) : from_internal_path(stored->target);
}

namespace {

// The walk keeps the resolved prefix (`dest`, always clean and spelled as stored)
// and the text still to walk (`pending` from `position`). A link puts its target
// in front of what remains.
struct Walk {
  Path root;  // volume plus its root separator
  Path dest;
  Path pending;
  std::size_t position = 0;

  bool take_next(PathView& element) {
    while (position < pending.size() && is_separator(pending[position])) {
      ++position;
    }
    if (position == pending.size()) {
      return false;
    }
    const std::size_t end = next_separator(pending, position);
    element = PathView(pending).substr(position, end - position);
    position = end;
    return true;
  }

  [[nodiscard]] bool at_end() const {
    for (std::size_t i = position; i < pending.size(); ++i) {
      if (!is_separator(pending[i])) {
        return false;
      }
    }
    return true;
  }

  [[nodiscard]] Path child(PathView name) const {
    return dest.size() > root.size() ? dest + kSeparator + Path(name) : dest + Path(name);
  }

  void up() {
    if (dest.size() <= root.size()) {
      return;
    }
    const std::size_t last = dest.find_last_of(kSeparator);
    dest.resize(last < root.size() ? root.size() : last);
  }

  // Starts over at the root of the volume that `path`, followed by `remainder`,
  // begins with: a link to "\\srv\share" has its volume's root only in what
  // follows. False when there is no volume with a root, or only a server
  // ("\\srv\"), where the next element would be read back as the share.
  bool restart_at(PathView path, PathView remainder) {
    Path text = Path(path) + Path(remainder);
    const std::size_t volume = volume_length(text);
    if (volume == 0 || volume >= text.size() || !is_separator(text[volume]) ||
        is_server_without_share(PathView(text).substr(0, volume))) {
      return false;
    }
    root = with_backslashes(PathView(text).substr(0, volume)) + kSeparator;
    dest = root;
    pending = std::move(text);
    position = volume;
    return true;
  }

  void continue_with(PathView text, PathView remainder) {
    pending = Path(text) + Path(remainder);
    position = 0;
  }

  // Walks a link's (non-empty) target in front of what remains; false for a target
  // with a volume the walk cannot start at.
  bool follow(const Path& target) {
    const Path remainder = pending.substr(position);
    if (volume_length(target) > 0) {
      return restart_at(target, remainder);
    }
    if (is_separator(target[0])) {
      dest = root;  // the root of the volume the walk is on
    }
    continue_with(target, remainder);  // a relative target stands in place of the link, beside it
    return true;
  }
};

}  // namespace

std::optional<Path> resolve_links(PathView path, const LinkQueries& queries) {
  // The system removes "." and ".." from a path as text before it looks at the
  // disk; only a link's target is walked relative to where the link really is.
  Walk walk;
  if (!walk.restart_at(clean_path(path), L"")) {
    return std::nullopt;
  }
  int links = 0;
  PathView element;
  while (walk.take_next(element)) {
    if (element == L".") {
      continue;
    }
    if (element == L"..") {
      walk.up();
      continue;
    }
    const Path candidate = walk.child(element);
    const Result<ElementInfo> info = queries.element(candidate);
    if (!info.ok()) {
      return std::nullopt;
    }
    const ElementKind kind = info.value().kind;
    if (kind == ElementKind::mount_point && !walk.at_end()) {
      return std::nullopt;
    }
    if (kind != ElementKind::symlink) {
      walk.dest = walk.child(info.value().stored_name);
      continue;
    }

    if (++links > kMaxLinks) {
      return std::nullopt;
    }
    const Result<Path> target = queries.link_target(candidate);
    if (!target.ok() || target.value().empty()) {
      return std::nullopt;
    }
    if (!walk.follow(target.value())) {
      return std::nullopt;
    }
  }

  Path resolved = std::move(walk.dest);
  if (is_drive_volume(PathView(walk.root).substr(0, 2))) {
    resolved[0] = ascii_upper(resolved[0]);
  }
  return resolved;
}

LaunchPlan plan_from_executable(PathView resolved_executable_path) {
  LaunchPlan plan;
  plan.installation_root = directory_part(resolved_executable_path);
  const PathView root = plan.installation_root;
  plan.runtime_path = join_path(root, {L"node-runtime", L"node.exe"});
  plan.entry_script_path = join_path(root, {L"dist", L"index.cjs"});
  plan.module_directory_path = join_path(root, {L"openssl", L"lib", L"ossl-modules"});
  plan.config_file_path = join_path(root, {L"openssl", L"openssl.cnf"});
  return plan;
}
