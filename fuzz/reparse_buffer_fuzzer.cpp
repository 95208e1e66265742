// The reader of FSCTL_GET_REPARSE_POINT data. The input is copied into a heap
// block of exactly its size, so AddressSanitizer catches a read one byte past
// it. The reader is checked against the layout read independently here: it
// accepts exactly the well-formed symbolic links and mount points, and what it
// returns is the substitute name that lies inside the input.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "layout.h"

namespace {

constexpr std::size_t kHeader = 8;

std::uint32_t u16_at(const std::uint8_t* data, std::size_t at) {
  return static_cast<std::uint32_t>(data[at] | (data[at + 1] << 8));
}

std::uint32_t u32_at(const std::uint8_t* data, std::size_t at) {
  return u16_at(data, at) | (u16_at(data, at + 2) << 16);
}

// Where the substitute name lies, when the header describes a readable buffer.
struct Layout {
  std::uint32_t tag;
  std::size_t name_start;
  std::size_t name_bytes;
  bool relative;
};

std::optional<Layout> expected_layout(const std::uint8_t* data, std::size_t size) {
  if (size < kHeader) {
    return std::nullopt;
  }
  const std::uint32_t tag = u32_at(data, 0);
  const std::size_t fixed = tag == kReparseTagSymlink ? 12 : tag == kReparseTagMountPoint ? 8 : 0;
  const std::size_t data_length = u16_at(data, 4);
  if (fixed == 0 || kHeader + data_length > size || data_length < fixed) {
    return std::nullopt;
  }
  const std::size_t offset = u16_at(data, kHeader);
  const std::size_t length = u16_at(data, kHeader + 2);
  if (offset + length > data_length - fixed || length % 2 != 0) {
    return std::nullopt;
  }
  const bool relative = tag == kReparseTagSymlink && (u32_at(data, kHeader + 8) & 1) != 0;
  return Layout{tag, kHeader + fixed + offset, length, relative};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::unique_ptr<unsigned char[]> exact(new unsigned char[size]);
  std::memcpy(exact.get(), data, size);
  const std::optional<ReparseTarget> read = read_reparse_buffer(exact.get(), size);
  const std::optional<Layout> layout = expected_layout(data, size);

  require(read.has_value() == layout.has_value(), "the reader accepts exactly the well-formed buffers",
          read ? "accepted" : "refused");
  if (read) {
    require(read->tag == layout->tag, "the tag is the one stored");
    require(layout->name_start + layout->name_bytes <= size, "the name lies inside the input");
    require(read->target.size() * 2 == layout->name_bytes, "the target has the stored length", printable(read->target));
    require(read->target == utf16_units(data + layout->name_start, layout->name_bytes),
            "the target is the substitute name", printable(read->target));
    require(read->relative == layout->relative, "only a symbolic link is relative, by its flag");
  }

  const std::optional<Path> target = symlink_target_from_buffer(exact.get(), size);
  const bool symlink = read && read->tag == kReparseTagSymlink;
  require(target.has_value() == symlink, "a target for a symbolic link and nothing else");
  if (target) {
    const Path expected = read->relative ? read->target : from_internal_path(read->target);
    require(*target == expected, "relative targets as stored, absolute ones out of their internal form",
            printable(*target));
  }
  return 0;
}
