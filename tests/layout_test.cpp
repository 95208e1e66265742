// The installation layout's pure rules: cleaning, joining, the directory part,
// the reparse reader and the link walk against an in-memory file system.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "layout.h"

namespace {

// Most tests here are tables: each row of literals goes through one function of layout.h and the
// result is compared with the expected text, so a new rule is often just a new row. The reparse
// tests build byte buffers by hand, first well formed and then with a field altered. The link
// tests fill a FakeFileSystem, hand its queries() to resolve_links and compare the path that comes
// back, or std::nullopt for a refusal. Those queries hold a pointer to the fake, so it must stay
// alive and in place until resolve_links returns.
struct PathCase {
  const wchar_t* in;
  const wchar_t* out;
};

class CleanPath : public testing::TestWithParam<PathCase> {};

TEST_P(CleanPath, FollowsWindowsRules) { EXPECT_EQ(clean_path(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(
    Table, CleanPath,
    testing::Values(PathCase{LR"(C:\x\a.exe)", LR"(C:\x\a.exe)"}, PathCase{LR"(C:\)", LR"(C:\)"},
                    PathCase{LR"(C:)", LR"(C:)"}, PathCase{LR"(C:/x//y/)", LR"(C:\x\y)"},
                    PathCase{LR"(C:\x\\\y\.\z\.)", LR"(C:\x\y\z)"}, PathCase{LR"(C:\x\..\..\..\y)", LR"(C:\y)"},
                    PathCase{LR"(C:\..)", LR"(C:\)"}, PathCase{LR"(C:\a\b\..\c)", LR"(C:\a\c)"},
                    PathCase{LR"(x\..\..\y)", LR"(..\y)"}, PathCase{LR"(.\x)", LR"(x)"}, PathCase{LR"()", LR"(.)"},
                    PathCase{LR"(\x\..\..)", LR"(\)"}, PathCase{LR"(c:\MiXeD\Case)", LR"(c:\MiXeD\Case)"},
                    PathCase{LR"(\\srv\share\x\..\..\y)", LR"(\\srv\share\y)"},
                    PathCase{LR"(\\srv\share\)", LR"(\\srv\share\)"}, PathCase{LR"(\\srv\share)", LR"(\\srv\share)"},
                    PathCase{LR"(//srv/share/x/)", LR"(\\srv\share\x)"},
                    PathCase{LR"(\\?\C:\x\..\..\y)", LR"(\\?\C:\y)"},
                    PathCase{LR"(\\?\UNC\srv\share\..\x)", LR"(\\?\UNC\srv\share\x)"},
                    PathCase{LR"(\\.\pipe\name)", LR"(\\.\pipe\name)"},
                    // A relative element that looks like a drive stays relative.
                    PathCase{LR"(.\C:.)", LR"(.\C:.)"}, PathCase{LR"(a\..\C:x)", LR"(.\C:x)"}));

TEST(JoinPath, PutsOneBackslashBetweenElements) {
  EXPECT_EQ(join_path(LR"(C:\x)", {L"node-runtime", L"node.exe"}), LR"(C:\x\node-runtime\node.exe)");
  EXPECT_EQ(join_path(LR"(C:\)", {L"dist"}), LR"(C:\dist)");
  EXPECT_EQ(join_path(LR"(C:\x\)", {L"dist"}), LR"(C:\x\dist)");
  // Without a separator after the colon the result stays relative to the drive's current
  // directory; adding one would name a different place.
  EXPECT_EQ(join_path(L"C:", {L"dist"}), L"C:dist");
  EXPECT_EQ(join_path(LR"(\\srv\share\)", {L"a", L"b"}), LR"(\\srv\share\a\b)");
  // The joined text is cleaned too: the empty element vanishes, a/b splits into two elements and
  // ".." takes b away again, which leaves a and c.
  EXPECT_EQ(join_path(LR"(C:\x)", {L"", L"a/b", L"..", L"c"}), LR"(C:\x\a\c)");
  // Nothing but empty parts gives an empty path, not the "." that clean_path makes of empty input.
  EXPECT_EQ(join_path(L"", {L""}), L"");
}

class DirectoryPart : public testing::TestWithParam<PathCase> {};

TEST_P(DirectoryPart, KeepsTheVolumeAsWritten) { EXPECT_EQ(directory_part(GetParam().in), GetParam().out); }

// The directory is cleaned as well as cut off: C:\x\..\..\a.exe loses a.exe, then ".." removes x
// and the surplus one stops at the root, giving C:\. The closing backslash stays only where the
// directory is a root, and a bare file name gives ".".
INSTANTIATE_TEST_SUITE_P(Table, DirectoryPart,
                         testing::Values(PathCase{LR"(C:\x\a.exe)", LR"(C:\x)"}, PathCase{LR"(C:\a.exe)", LR"(C:\)"},
                                         PathCase{LR"(\\srv\share\a.exe)", LR"(\\srv\share\)"},
                                         PathCase{LR"(\\srv\share\x\a.exe)", LR"(\\srv\share\x)"},
                                         PathCase{LR"(\\?\C:\x\a.exe)", LR"(\\?\C:\x)"},
                                         PathCase{LR"(\\?\C:\a.exe)", LR"(\\?\C:\)"}, PathCase{LR"(C:a.exe)", LR"(C:)"},
                                         PathCase{LR"(a.exe)", LR"(.)"}, PathCase{LR"(C:\x\\y\\a.exe)", LR"(C:\x\y)"},
                                         PathCase{LR"(C:\\\\x\a.exe)", LR"(C:\x)"},
                                         PathCase{LR"(C:/x/y/a.exe)", LR"(C:\x\y)"},
                                         PathCase{LR"(C:\x\..\..\a.exe)", LR"(C:\)"}));

// A row spells out the runtime path in full, while the test builds the other expected paths from
// root.
struct PlanCase {
  const wchar_t* executable;
  const wchar_t* root;
  const wchar_t* runtime;
};

class LaunchPlanPaths : public testing::TestWithParam<PlanCase> {};

TEST_P(LaunchPlanPaths, DeriveFromTheRoot) {
  const LaunchPlan plan = plan_from_executable(GetParam().executable);
  const Path root = GetParam().root;
  EXPECT_EQ(plan.installation_root, root);
  EXPECT_EQ(plan.runtime_path, GetParam().runtime);
  const Path separator = root.back() == L'\\' ? L"" : L"\\";
  EXPECT_EQ(plan.entry_script_path, root + separator + LR"(dist\index.cjs)");
  EXPECT_EQ(plan.module_directory_path, root + separator + LR"(openssl\lib\ossl-modules)");
  EXPECT_EQ(plan.config_file_path, root + separator + LR"(openssl\openssl.cnf)");
}

INSTANTIATE_TEST_SUITE_P(
    Table, LaunchPlanPaths,
    testing::Values(PlanCase{LR"(C:\x\a.exe)", LR"(C:\x)", LR"(C:\x\node-runtime\node.exe)"},
                    PlanCase{LR"(C:\a.exe)", LR"(C:\)", LR"(C:\node-runtime\node.exe)"},
                    PlanCase{LR"(\\srv\share\a.exe)", LR"(\\srv\share\)", LR"(\\srv\share\node-runtime\node.exe)"},
                    PlanCase{LR"(\\srv\share\x\a.exe)", LR"(\\srv\share\x)", LR"(\\srv\share\x\node-runtime\node.exe)"},
                    PlanCase{LR"(\\?\C:\x\a.exe)", LR"(\\?\C:\x)", LR"(\\?\C:\x\node-runtime\node.exe)"},
                    PlanCase{LR"(C:\Program Files\Tool\a.exe)", LR"(C:\Program Files\Tool)",
                             LR"(C:\Program Files\Tool\node-runtime\node.exe)"}));

// --- Reparse buffers -------------------------------------------------------------

void put_u16(std::vector<unsigned char>& bytes, std::size_t at, std::uint32_t value) {
  // Low byte first, so 0x1234 is stored as 34 12. The vector must already reach at + 1, because
  // operator[] does not grow it.
  bytes[at] = static_cast<unsigned char>(value & 0xFF);
  bytes[at + 1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

// The low half goes first, which keeps the whole value little-endian: 0x12345678 becomes 78 56 34
// 12.
void put_u32(std::vector<unsigned char>& bytes, std::size_t at, std::uint32_t value) {
  put_u16(bytes, at, value & 0xFFFF);
  put_u16(bytes, at + 2, value >> 16);
}

// A buffer as the system returns it: the substitute name first, then the print name.
std::vector<unsigned char> reparse_buffer(std::uint32_t tag, const std::wstring& substitute, const std::wstring& print,
                                          std::uint32_t flags = 0) {
  // Four 16-bit name fields take 8 bytes; a symbolic link has 4 more bytes of flags before its
  // names begin.
  const std::size_t fixed = tag == kReparseTagSymlink ? 12 : 8;
  // Names are counted in bytes, two for each character, independent of the size of wchar_t.
  // Characters in the test names must therefore fit in 16 bits.
  const std::size_t names = 2 * (substitute.size() + print.size());
  std::vector<unsigned char> bytes(8 + fixed + names);
  put_u32(bytes, 0, tag);
  // This length leaves out the 8-byte header. For a symbolic link with ..\other as both names it
  // is 12 + 2 * 16 = 44, in a buffer of 52 bytes.
  put_u16(bytes, 4, static_cast<std::uint32_t>(fixed + names));
  // Name offsets count from the start of the name area, not of the buffer: the substitute name
  // sits at 0 and the print name directly after it, at the substitute's length in bytes.
  put_u16(bytes, 8, 0);
  put_u16(bytes, 10, static_cast<std::uint32_t>(2 * substitute.size()));
  put_u16(bytes, 12, static_cast<std::uint32_t>(2 * substitute.size()));
  put_u16(bytes, 14, static_cast<std::uint32_t>(2 * print.size()));
  if (tag == kReparseTagSymlink) {
    // Only the symbolic link layout has this field; in a mount point buffer the names already
    // start at byte 16.
    put_u32(bytes, 16, flags);
  }
  std::size_t at = 8 + fixed;
  for (const wchar_t c : substitute + print) {
    put_u16(bytes, at, static_cast<std::uint32_t>(c));
    at += 2;
  }
  return bytes;
}

TEST(ReparseBuffer, ReadsAbsoluteAndRelativeSymbolicLinks) {
  const auto absolute = reparse_buffer(kReparseTagSymlink, LR"(\??\C:\real\dir)", LR"(C:\real\dir)");
  const auto read_absolute = read_reparse_buffer(absolute.data(), absolute.size());
  ASSERT_TRUE(read_absolute);
  EXPECT_EQ(read_absolute->tag, kReparseTagSymlink);
  EXPECT_EQ(read_absolute->target, LR"(\??\C:\real\dir)");
  EXPECT_FALSE(read_absolute->relative);
  EXPECT_EQ(symlink_target_from_buffer(absolute.data(), absolute.size()), LR"(C:\real\dir)");

  // The flag value 1 marks the target as relative; the reader must take this from the flag, which
  // the first buffer leaves at 0.
  const auto relative = reparse_buffer(kReparseTagSymlink, LR"(..\other)", LR"(..\other)", 1);
  const auto read_relative = read_reparse_buffer(relative.data(), relative.size());
  ASSERT_TRUE(read_relative);
  EXPECT_TRUE(read_relative->relative);
  EXPECT_EQ(symlink_target_from_buffer(relative.data(), relative.size()), LR"(..\other)");
}

TEST(ReparseBuffer, ReadsAMountPointButDoesNotTakeItForALink) {
  const auto junction = reparse_buffer(kReparseTagMountPoint, LR"(\??\D:\target)", LR"(D:\target)");
  const auto read = read_reparse_buffer(junction.data(), junction.size());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->tag, kReparseTagMountPoint);
  EXPECT_EQ(read->target, LR"(\??\D:\target)");
  // The buffer has just been read without trouble, so this refusal comes from the tag and not from
  // malformed bytes.
  EXPECT_FALSE(symlink_target_from_buffer(junction.data(), junction.size()));
}

TEST(ReparseBuffer, RefusesUnknownTagsAndLyingLengths) {
  const auto valid = reparse_buffer(kReparseTagSymlink, LR"(\??\C:\x)", LR"(C:\x)");
  // The unaltered buffer has to be accepted first, otherwise the refusals below would prove
  // nothing about the altered fields.
  ASSERT_TRUE(read_reparse_buffer(valid.data(), valid.size()));

  auto unknown = valid;
  put_u32(unknown, 0, 0x9000001A);  // a cloud-file placeholder
  EXPECT_FALSE(read_reparse_buffer(unknown.data(), unknown.size()));

  // Every proper prefix must be refused, including the empty one, for which data() may be a null
  // pointer.
  for (std::size_t size = 0; size < valid.size(); ++size) {
    // Copied so that a read past the end lands outside the allocation.
    const std::vector<unsigned char> truncated(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_FALSE(read_reparse_buffer(truncated.data(), truncated.size())) << "size " << size;
  }

  // One 16-bit field to overwrite: byte 4 holds the data length, 8 the substitute name's offset
  // and 10 its length in bytes.
  struct Lie {
    const char* what;
    std::size_t at;
    std::uint32_t value;
  };
  // 0xFFF0 is even, so those rows must fail on the range, and the length 3 alone tests oddness. A
  // data length of 4 is below the 12 bytes that a symbolic link's fixed part takes.
  for (const Lie& lie : {Lie{"data length past the end", 4, 0xFFFF}, Lie{"name length past the end", 10, 0xFFF0},
                         Lie{"name offset past the end", 8, 0xFFF0}, Lie{"odd name length", 10, 3},
                         Lie{"data shorter than its fixed part", 4, 4}}) {
    // A fresh copy for each row keeps the lies from adding up and hiding one another.
    auto lying = valid;
    put_u16(lying, lie.at, lie.value);
    EXPECT_FALSE(read_reparse_buffer(lying.data(), lying.size())) << lie.what;
  }
}

TEST(InternalPath, BecomesAnOrdinaryPath) {
  EXPECT_EQ(from_internal_path(LR"(\??\C:\x\y)"), LR"(C:\x\y)");
  EXPECT_EQ(from_internal_path(LR"(\??\UNC\srv\share\x)"), LR"(\\srv\share\x)");
  EXPECT_EQ(from_internal_path(LR"(\??\Volume{1234}\x)"), LR"(\\?\Volume{1234}\x)");
  EXPECT_EQ(from_internal_path(LR"(C:\plain)"), LR"(C:\plain)");
  EXPECT_EQ(from_internal_path(LR"(relative\x)"), LR"(relative\x)");
}

TEST(ClassifyElement, FollowsOnlySymbolicLinks) {
  EXPECT_EQ(classify_element(kAttributeDirectory, 0), ElementKind::ordinary);
  EXPECT_EQ(classify_element(kAttributeReparsePoint, kReparseTagSymlink), ElementKind::symlink);
  // A junction carries the directory attribute as well; the reparse attribute together with the
  // tag makes it a mount point.
  EXPECT_EQ(classify_element(kAttributeReparsePoint | kAttributeDirectory, kReparseTagMountPoint),
            ElementKind::mount_point);
  // Wine's view of a Unix directory link, and a cloud placeholder.
  EXPECT_EQ(classify_element(kAttributeReparsePoint | kAttributeDirectory, 0), ElementKind::ordinary);
  // An unknown tag counts as ordinary here, although read_reparse_buffer refuses the same tag:
  // such an element is walked through, and its data need not be read.
  EXPECT_EQ(classify_element(kAttributeReparsePoint, 0x9000001A), ElementKind::ordinary);
  // A tag without the attribute is stale data from a find, not a link.
  EXPECT_EQ(classify_element(kAttributeDirectory, kReparseTagSymlink), ElementKind::ordinary);
}

// --- The link walk --------------------------------------------------------------

// Paths as the walk asks for them, case-insensitive like the disk. A name maps to
// its entry; anything missing fails the query.
struct FakeEntry {
  ElementKind kind = ElementKind::ordinary;
  // The last element as the disk spells it. It can differ from the key, which is upper-cased and
  // may be a short name.
  Path stored_name;
  Path target;  // for links
};

// Folds only a to z; other letters must match exactly. Storing and looking up both go through
// here, so a key made any other way would not be found.
std::wstring folded(const Path& path) {
  std::wstring out = path;
  for (wchar_t& c : out) {
    if (c >= L'a' && c <= L'z') {
      c = static_cast<wchar_t>(c - L'a' + L'A');
    }
  }
  return out;
}

// Holds a disk as a map from folded full path to entry. Link targets are stored as plain text
// without a check that they exist, which lets tests set up dangling and circular links. The setup
// methods return the object itself so that calls can be chained.
class FakeFileSystem {
public:
  // Adds every element of `path` (spelled as stored) as an ordinary entry.
  FakeFileSystem& directory(const Path& path) {
    // Starting at 3 skips a drive's root: C:\Apps\Tool yields C:\Apps at i = 7 and the whole path
    // at i = 12. A text as short as "C:" adds nothing.
    for (std::size_t i = 3; i <= path.size(); ++i) {
      if (i == path.size() || path[i] == L'\\') {
        const Path prefix = path.substr(0, i);
        const std::size_t last = prefix.find_last_of(L'\\');
        // try_emplace leaves an existing entry alone, so adding a path below a link does not turn
        // that link back into an ordinary element.
        entries_.try_emplace(folded(prefix), FakeEntry{ElementKind::ordinary, prefix.substr(last + 1), {}});
      }
    }
    return *this;
  }
  FakeFileSystem& link(const Path& path, const Path& target) { return add(path, ElementKind::symlink, target); }
  FakeFileSystem& junction(const Path& path, const Path& target) { return add(path, ElementKind::mount_point, target); }
  FakeFileSystem& unreadable_link(const Path& path) {
    // The element still reports itself as a symbolic link, so the failure comes only when its
    // target is read.
    add(path, ElementKind::symlink, {});
    unreadable_.push_back(folded(path));
    return *this;
  }
  // Adds this one entry and no parents or children. Anything below it must be stored under the
  // long name, so a lookup there succeeds only after the walk has put the long name in place of
  // the short one.
  FakeFileSystem& short_name(const Path& short_path, const Path& long_name) {
    entries_[folded(short_path)] = FakeEntry{ElementKind::ordinary, long_name, {}};
    return *this;
  }

  [[nodiscard]] LinkQueries queries() {
    return LinkQueries{[this](const Path& path) -> Result<ElementInfo> {
                         // Recorded before the lookup, so that questions about missing paths show
                         // up in queried() too.
                         queried_.push_back(path);
                         const auto found = entries_.find(folded(path));
                         if (found == entries_.end()) {
                           return SystemError{2};
                         }
                         return ElementInfo{found->second.kind, found->second.stored_name};
                       },
                       [this](const Path& path) -> Result<Path> {
                         const auto found = entries_.find(folded(path));
                         // A junction has a stored target as well but is refused here, so a walk
                         // that tried to follow one would get an error instead of a path.
                         if (found == entries_.end() || found->second.kind != ElementKind::symlink ||
                             std::find(unreadable_.begin(), unreadable_.end(), folded(path)) != unreadable_.end()) {
                           return SystemError{4390};
                         }
                         return found->second.target;
                       }};
  }

  [[nodiscard]] const std::vector<Path>& queried() const { return queried_; }

private:
  FakeFileSystem& add(const Path& path, ElementKind kind, const Path& target) {
    // The parents must exist as entries, or the walk would fail before it reached this element.
    directory(path.substr(0, path.find_last_of(L'\\')));
    // Plain assignment replaces what was there. The failure cases rely on this to turn a directory
    // of the finished tree into a link.
    entries_[folded(path)] = FakeEntry{kind, path.substr(path.find_last_of(L'\\') + 1), target};
    return *this;
  }

  std::map<std::wstring, FakeEntry> entries_;
  // Folded paths of links whose kind can be queried but whose target cannot be read.
  std::vector<std::wstring> unreadable_;
  // Paths in the order and spelling in which the walk asked for them, gathered over all
  // resolutions on this object.
  std::vector<Path> queried_;
};

TEST(ResolveLinks, LeavesAPathWithoutLinksAsItIs) {
  FakeFileSystem fs;
  fs.directory(LR"(C:\Apps\Tool\tool.exe)");
  EXPECT_EQ(resolve_links(LR"(C:\Apps\Tool\tool.exe)", fs.queries()), LR"(C:\Apps\Tool\tool.exe)");
}

struct LinkCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  const wchar_t* target;
  const wchar_t* resolved;
};

class LinkTargets : public testing::TestWithParam<LinkCase> {};

TEST_P(LinkTargets, ContinueFromWhereTheTargetPoints) {
  FakeFileSystem fs;
  // The places the rows lead to all exist at once, so a row differs from the others only in the
  // text of its link.
  fs.directory(LR"(C:\Apps\Tool\tool.exe)")
      .directory(LR"(D:\Real\tool.exe)")
      .directory(LR"(C:\Bin\Sub\tool.exe)")
      .directory(LR"(\\srv\share\Tool\tool.exe)")
      .directory(LR"(\\?\Volume{1}\Tool\tool.exe)")
      .link(LR"(C:\Bin\tool.exe)", GetParam().target);
  EXPECT_EQ(resolve_links(LR"(C:\Bin\tool.exe)", fs.queries()), GetParam().resolved);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, LinkTargets,
    testing::Values(LinkCase{"relative", LR"(..\Apps\Tool\tool.exe)", LR"(C:\Apps\Tool\tool.exe)"},
                    LinkCase{"relative_beside", LR"(Sub\tool.exe)", LR"(C:\Bin\Sub\tool.exe)"},
                    LinkCase{"relative_dots", LR"(.\Sub\.\..\Sub\tool.exe)", LR"(C:\Bin\Sub\tool.exe)"},
                    LinkCase{"absolute_other_drive", LR"(D:\Real\tool.exe)", LR"(D:\Real\tool.exe)"},
                    LinkCase{"single_separator", LR"(\Apps\Tool\tool.exe)", LR"(C:\Apps\Tool\tool.exe)"},
                    LinkCase{"unc", LR"(\\srv\share\Tool\tool.exe)", LR"(\\srv\share\Tool\tool.exe)"},
                    LinkCase{"device", LR"(\\?\Volume{1}\Tool\tool.exe)", LR"(\\?\Volume{1}\Tool\tool.exe)"},
                    LinkCase{"forward_slashes", LR"(D:/Real/tool.exe)", LR"(D:\Real\tool.exe)"}),
    [](const testing::TestParamInfo<LinkCase>& param_info) { return param_info.param.name; });

TEST(ResolveLinks, FollowsALinkInTheMiddleAndGoesOnAfterIt) {
  FakeFileSystem fs;
  // No tool.exe is stored under C:\Apps\Tool, so the rest of the path can be found only by
  // continuing at the link's target.
  fs.directory(LR"(D:\Real\Install\tool.exe)").link(LR"(C:\Apps\Tool)", LR"(D:\Real\Install)");
  EXPECT_EQ(resolve_links(LR"(C:\Apps\Tool\tool.exe)", fs.queries()), LR"(D:\Real\Install\tool.exe)");
}

TEST(ResolveLinks, FollowsAChainOfLinksInSeveralPlaces) {
  FakeFileSystem fs;
  // The walk goes from C:\A to D:\B, which is itself a link to E:\Final, passes Dir and then
  // follows link.exe to the file beside it. Each target must be examined for links in turn.
  fs.directory(LR"(E:\Final\Dir\tool.exe)")
      .link(LR"(C:\A)", LR"(D:\B)")
      .link(LR"(D:\B)", LR"(E:\Final)")
      .link(LR"(E:\Final\Dir\link.exe)", LR"(tool.exe)");
  EXPECT_EQ(resolve_links(LR"(C:\A\Dir\link.exe)", fs.queries()), LR"(E:\Final\Dir\tool.exe)");
}

TEST(ResolveLinks, TakesDotDotInThePathAsTextButInATargetFromTheLinksPlace) {
  FakeFileSystem fs;
  fs.directory(LR"(C:\Apps\Sibling\tool.exe)").directory(LR"(D:\Real\Install)").directory(LR"(D:\Real\Other\x.exe)");
  // From C:\Apps\Sibling the target goes back to C:\Apps, through Tool to D:\Real\Install, back to
  // D:\Real and on to Other\x.exe. Cleaning it as text beforehand would give C:\Apps\Other\x.exe,
  // which is not on this disk.
  fs.link(LR"(C:\Apps\Tool)", LR"(D:\Real\Install)").link(LR"(C:\Apps\Sibling\via.exe)", LR"(..\Tool\..\Other\x.exe)");
  // As the system does: ".." removes "Tool" before any link is looked at.
  EXPECT_EQ(resolve_links(LR"(C:\Apps\Tool\..\Sibling\tool.exe)", fs.queries()), LR"(C:\Apps\Sibling\tool.exe)");
  // Inside a target, ".." steps back from where the link "Tool" really leads.
  EXPECT_EQ(resolve_links(LR"(C:\Apps\Sibling\via.exe)", fs.queries()), LR"(D:\Real\Other\x.exe)");
}

// Nothing has to be looked up beyond a last element, so the path is usable as named. A junction
// with elements after it gives no result; see junction_in_the_middle.
TEST(ResolveLinks, AcceptsAJunctionAtTheEndWithoutFollowingIt) {
  FakeFileSystem fs;
  fs.directory(LR"(D:\Target\tool.exe)").junction(LR"(C:\Apps\tool.exe)", LR"(D:\Target\tool.exe)");
  EXPECT_EQ(resolve_links(LR"(C:\Apps\tool.exe)", fs.queries()), LR"(C:\Apps\tool.exe)");
}

TEST(ResolveLinks, RespellsAsTheDiskStoresAndUpperCasesTheDrive) {
  FakeFileSystem fs;
  // MIXED~1 is answered with "Mixed Case", and tool.EXE is then found below that long name, whose
  // entry supplies the spelling Tool.exe.
  fs.directory(LR"(C:\Apps\Mixed Case\Tool.exe)").short_name(LR"(C:\APPS\MIXED~1)", L"Mixed Case");
  EXPECT_EQ(resolve_links(LR"(c:\apps\MIXED~1\tool.EXE)", fs.queries()), LR"(C:\Apps\Mixed Case\Tool.exe)");
}

TEST(ResolveLinks, KeepsAUncOrDeviceVolumeAsWritten) {
  FakeFileSystem fs;
  // The volume is stored as \\Srv\Share but requested in lower case, and the request's spelling
  // stays while the elements after it are respelled. The drive in \\?\c: is likewise not
  // upper-cased, unlike a plain drive.
  fs.directory(LR"(\\Srv\Share\Tool\tool.exe)").directory(LR"(\\?\c:\Tool\tool.exe)");
  EXPECT_EQ(resolve_links(LR"(\\srv\share\tool\TOOL.exe)", fs.queries()), LR"(\\srv\share\Tool\tool.exe)");
  EXPECT_EQ(resolve_links(LR"(\\?\c:\TOOL\tool.exe)", fs.queries()), LR"(\\?\c:\Tool\tool.exe)");
}

TEST(ResolveLinks, CleansThePathItWalks) {
  FakeFileSystem fs;
  fs.directory(LR"(C:\Apps\Tool\tool.exe)");
  EXPECT_EQ(resolve_links(LR"(C:\Apps\.\Other\..\\Tool\tool.exe)", fs.queries()), LR"(C:\Apps\Tool\tool.exe)");
  // "Other" does not exist, yet it is never asked for: ".." removes it as text.
  for (const Path& path : fs.queried()) {
    EXPECT_EQ(path.find(L"Other"), Path::npos) << testing::PrintToString(path);
  }
}

struct FailureCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table must not capture anything.
  void (*arrange)(FakeFileSystem&);
};

class ResolutionFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(ResolutionFailure, GivesNoResult) {
  FakeFileSystem fs;
  // The complete tree comes first; it resolves when left alone, so a missing result is due to what
  // arrange changes.
  fs.directory(LR"(C:\Apps\Tool\tool.exe)");
  GetParam().arrange(fs);
  EXPECT_EQ(resolve_links(LR"(C:\Apps\Tool\tool.exe)", fs.queries()), std::nullopt);
}

// Both loops must end without a result instead of running on: in loop_of_two, Tool leads to Loop
// beside it and Loop leads back. The target D:Tool depends on the current directory of drive D and
// so names no fixed place. For element_missing the whole fake is replaced by an empty one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolutionFailure,
    testing::Values(
        FailureCase{"junction_in_the_middle",
                    [](FakeFileSystem& fs) { fs.junction(LR"(C:\Apps\Tool)", LR"(D:\Elsewhere)"); }},
        FailureCase{"element_missing", [](FakeFileSystem& fs) { fs = FakeFileSystem{}; }},
        FailureCase{"unreadable_link", [](FakeFileSystem& fs) { fs.unreadable_link(LR"(C:\Apps)"); }},
        FailureCase{"link_to_a_missing_target",
                    [](FakeFileSystem& fs) { fs.link(LR"(C:\Apps\Tool)", LR"(D:\Nowhere)"); }},
        FailureCase{"link_to_itself", [](FakeFileSystem& fs) { fs.link(LR"(C:\Apps\Tool)", LR"(C:\Apps\Tool)"); }},
        FailureCase{
            "loop_of_two",
            [](FakeFileSystem& fs) { fs.link(LR"(C:\Apps\Tool)", LR"(Loop)").link(LR"(C:\Apps\Loop)", LR"(Tool)"); }},
        FailureCase{"drive_relative_target", [](FakeFileSystem& fs) { fs.link(LR"(C:\Apps\Tool)", LR"(D:Tool)"); }}),
    [](const testing::TestParamInfo<FailureCase>& param_info) { return param_info.param.name; });

// A chain of n links, each pointing to the next, ending in the real file.
FakeFileSystem chain_of_links(int n) {
  FakeFileSystem fs;
  fs.directory(LR"(C:\Real\tool.exe)");
  // With n = 2, l0 points to l1 and l1 to the real file. With n = 0 there are no links at all.
  for (int i = 0; i < n; ++i) {
    const Path next = i + 1 == n ? LR"(C:\Real\tool.exe)" : L"C:\\Links\\l" + std::to_wstring(i + 1);
    fs.link(L"C:\\Links\\l" + std::to_wstring(i), next);
  }
  // Callers ask for queries() on their own object after this returns; queries taken inside would
  // point at the local one.
  return fs;
}

TEST(ResolveLinks, FollowsUpTo255LinksAndFailsAt256) {
  // Both chains are built from kMaxLinks, so the test checks each side of the limit: exactly that
  // many links are followed, one more gives no result.
  FakeFileSystem within = chain_of_links(kMaxLinks);
  EXPECT_EQ(resolve_links(LR"(C:\Links\l0)", within.queries()), LR"(C:\Real\tool.exe)");
  FakeFileSystem beyond = chain_of_links(kMaxLinks + 1);
  EXPECT_EQ(resolve_links(LR"(C:\Links\l0)", beyond.queries()), std::nullopt);
}

TEST(ResolveLinks, FollowsALinkToTheRootOfAShare) {
  FakeFileSystem fs;
  // The target has no closing backslash, so the walk must supply the separator between the share
  // and tool.exe.
  fs.directory(LR"(\\srv\share\tool.exe)").link(LR"(C:\Apps\Tool)", LR"(\\srv\share)");
  EXPECT_EQ(resolve_links(LR"(C:\Apps\Tool\tool.exe)", fs.queries()), LR"(\\srv\share\tool.exe)");
}

TEST(ResolveLinks, RefusesAPathWithoutARootedVolume) {
  FakeFileSystem fs;
  // The file exists under C:\Apps, so the refusals below come from the form of the path and not
  // from a missing element.
  fs.directory(LR"(C:\Apps\tool.exe)");
  EXPECT_EQ(resolve_links(LR"(Apps\tool.exe)", fs.queries()), std::nullopt);
  EXPECT_EQ(resolve_links(LR"(C:Apps\tool.exe)", fs.queries()), std::nullopt);
  // A server without a share: the next element would be read back as the share.
  EXPECT_EQ(resolve_links(LR"(\\srv\\tool.exe)", fs.queries()), std::nullopt);
}

}  // namespace
