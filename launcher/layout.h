#pragma once

// Installation layout: Windows path rules, reading reparse data, the walk that
// resolves symbolic links, and the launch plan. Plain C++ over wide text, with no
// system call inside, so that tests (and native fuzzers) can drive it with values.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

using Path = std::wstring;
using PathView = std::wstring_view;

// --- Windows path rules, no disk access -------------------------------------

// Length of the volume at the start of `path`: "C:", "\\srv\share", or a device
// prefix with its first element ("\\?\C:", "\\.\pipe"); 0 when there is none.
std::size_t volume_length(PathView path);

// Forward slashes become backslashes, runs of separators collapse, "." goes and
// ".." removes the element before it without climbing above the volume's root;
// a trailing separator stays only at a root. Letter case is never touched.
Path clean_path(PathView path);

// One backslash between elements (none after a separator or a colon), cleaned.
Path join_path(PathView base, std::initializer_list<PathView> elements);

// Everything before the last element, with the volume kept as written.
Path directory_part(PathView path);

// --- Reparse points ------------------------------------------------------------

inline constexpr std::uint32_t kReparseTagMountPoint = 0xA0000003;
inline constexpr std::uint32_t kReparseTagSymlink = 0xA000000C;
inline constexpr std::uint32_t kAttributeDirectory = 0x10;
inline constexpr std::uint32_t kAttributeReparsePoint = 0x400;

enum class ElementKind { ordinary, symlink, mount_point };

// A reparse point with any other tag (cloud placeholders, or Wine's view of a
// Unix directory link, which carries tag 0) is an ordinary element.
ElementKind classify_element(std::uint32_t attributes, std::uint32_t reparse_tag);

struct ReparseTarget {
  std::uint32_t tag = 0;
  Path target;  // the substitute name, exactly as stored
  bool relative = false;
};

// Reads the target out of the bytes that FSCTL_GET_REPARSE_POINT returned.
// Empty for an unknown tag or for lengths and offsets that point past the data.
std::optional<ReparseTarget> read_reparse_buffer(const unsigned char* data, std::size_t size);

// The system's internal "\??\" forms as ordinary paths: "\??\C:\x" -> "C:\x",
// "\??\UNC\srv\s" -> "\\srv\s", any other "\??\x" -> "\\?\x".
Path from_internal_path(PathView target);

// The target of a symbolic link as the walk continues from it: relative targets
// as stored, absolute ones out of their internal form. Empty unless the buffer
// holds a readable symbolic link.
std::optional<Path> symlink_target_from_buffer(const unsigned char* data, std::size_t size);

// --- Link resolution -------------------------------------------------------------

struct ElementInfo {
  ElementKind kind = ElementKind::ordinary;
  Path stored_name;  // the name as the directory listing holds it
};

// The file-system queries the walk needs, so a fake can stand in for links and
// junctions. `element` must not follow a link at the end of the path it is given.
struct LinkQueries {
  std::function<Result<ElementInfo>(const Path&)> element;
  std::function<Result<Path>(const Path&)> link_target;  // "\??\" forms already translated
};

inline constexpr int kMaxLinks = 255;

// The same file as `path`, with every symbolic link followed, cleaned and spelled
// as the disk stores it, with an upper-case drive letter. Empty on any failure:
// an element that cannot be queried, a link that cannot be read, a junction or
// other mount point anywhere but at the end, or more than kMaxLinks links.
std::optional<Path> resolve_links(PathView path, const LinkQueries& queries);

// --- The launch plan ---------------------------------------------------------------

struct LaunchPlan {
  Path installation_root;
  Path runtime_path;
  Path entry_script_path;
  Path module_directory_path;
  Path config_file_path;
};

LaunchPlan plan_from_executable(PathView resolved_executable_path);
