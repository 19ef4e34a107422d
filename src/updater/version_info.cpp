/*
 * Extracts the product name and version from the raw bytes of a Windows executable without calling
 * the system. parse_version_info goes from the DOS and PE headers through the section table and
 * the three-level resource tree to the version data, parses that into nodes, and picks strings
 * from the table of the first translation. SectionMap turns image addresses into file offsets. The
 * views passed along the way point into the caller's image, which must stay alive until the
 * strings have been copied into VersionInfo.
 */
#include "updater/version_info.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/text.h"
#include "platform/fs.h"

namespace quorvant::updater {
namespace {

constexpr std::uint32_t RT_VERSION = 16;
constexpr std::uint32_t SUBDIRECTORY = 0x80000000u;

// Little-endian reads that fail instead of reading past the end.
class Bytes {
 public:
  explicit Bytes(std::string_view data) : data_(data) {}
  size_t size() const { return data_.size(); }
  // Written as a subtraction because at + n could wrap around. With 100 bytes, at 96 and n 4 pass,
  // while at 97 leaves 3 bytes and fails.
  bool has(size_t at, size_t n) const { return at <= data_.size() && n <= data_.size() - at; }
  std::optional<std::uint16_t> u16(size_t at) const {
    if (!has(at, 2)) return std::nullopt;
    return static_cast<std::uint16_t>(byte(at) | (byte(at + 1) << 8));
  }
  std::optional<std::uint32_t> u32(size_t at) const {
    if (!has(at, 4)) return std::nullopt;
    return static_cast<std::uint32_t>(byte(at) | (byte(at + 1) << 8) | (byte(at + 2) << 16)) |
           (static_cast<std::uint32_t>(byte(at + 3)) << 24);
  }
  std::string_view slice(size_t at, size_t n) const { return data_.substr(at, n); }

 private:
  unsigned byte(size_t at) const { return static_cast<unsigned char>(data_[at]); }
  std::string_view data_;
};

// A real resource directory has a few dozen entries; more is a crafted file, refused.
constexpr size_t MAX_DIRECTORY_ENTRIES = 4096;

struct Section {
  std::uint32_t rva, virtual_size, raw_size, raw_pointer;
};

// The section table sorted by address, so that each look-up is a binary search.
class SectionMap {
 public:
  // Keeps a reference to file, which must outlive the map.
  SectionMap(const Bytes& file, std::vector<Section> sections) : file_(file), sections_(std::move(sections)) {
    std::sort(sections_.begin(), sections_.end(), [](const Section& a, const Section& b) { return a.rva < b.rva; });
  }
  // The file offset of `rva` with `n` bytes available there.
  std::optional<size_t> file_offset(std::uint32_t rva, size_t n) const {
    // Finds the first section that starts beyond rva; the one before it is the candidate. With
    // sections at 0x1000 and 0x2000, rva 0x2010 picks the second, 0x10 bytes in, and an rva below
    // 0x1000 has no candidate.
    auto after = std::upper_bound(sections_.begin(), sections_.end(), rva,
                                  [](std::uint32_t value, const Section& s) { return value < s.rva; });
    if (after == sections_.begin()) return std::nullopt;
    const Section& s = *std::prev(after);
    std::uint64_t extent = std::max(s.virtual_size, s.raw_size);
    std::uint64_t inside = rva - s.rva;
    // Bytes past raw_size have no counterpart in the file, so a range reaching into them has no
    // file offset even if it lies within virtual_size.
    if (inside >= extent || inside + n > s.raw_size) return std::nullopt;
    std::uint64_t at = std::uint64_t{s.raw_pointer} + inside;
    if (!file_.has(at, n)) return std::nullopt;
    return static_cast<size_t>(at);
  }

 private:
  const Bytes& file_;
  std::vector<Section> sections_;
};

std::optional<SectionMap> read_sections(const Bytes& file, size_t table, size_t count) {
  // A section header takes 40 bytes. Checking the whole table once is what makes the unconditional
  // dereferences in the loop valid.
  if (!file.has(table, count * 40)) return std::nullopt;
  std::vector<Section> sections;
  sections.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    size_t at = table + i * 40;
    sections.push_back({*file.u32(at + 12), *file.u32(at + 8), *file.u32(at + 16), *file.u32(at + 20)});
  }
  return SectionMap(file, std::move(sections));
}

// The target of the directory at `directory` (relative to the tree's root): at the type level
// the RT_VERSION entry, below it the first entry. Nothing for a damaged or oversized directory.
std::optional<std::uint32_t> directory_target(const Bytes& file, const SectionMap& map, std::uint32_t root_rva,
                                              std::uint32_t directory, int level) {
  auto dir = map.file_offset(root_rva + directory, 16);
  if (!dir) return std::nullopt;
  size_t entries = size_t{*file.u16(*dir + 12)} + *file.u16(*dir + 14);
  if (entries == 0 || entries > MAX_DIRECTORY_ENTRIES) return std::nullopt;
  auto table = map.file_offset(root_rva + directory + 16, entries * 8);
  if (!table) return std::nullopt;
  for (size_t i = 0; i < entries; ++i) {
    std::uint32_t name = *file.u32(*table + i * 8), offset = *file.u32(*table + i * 8 + 4);
    if (level == 0 && name != RT_VERSION) continue;  // the type level: only RT_VERSION
    return offset;
  }
  return std::nullopt;
}

// The RT_VERSION data of the image: type 16, then its first name and first language.
std::optional<std::string_view> version_resource(const Bytes& file) {
  if (file.size() < 64 || file.slice(0, 2) != "MZ") return std::nullopt;
  auto pe = file.u32(0x3C);
  if (!pe || !file.has(*pe, 24) || file.slice(*pe, 4) != std::string_view("PE\0\0", 4)) return std::nullopt;
  auto section_count = file.u16(*pe + 6), optional_size = file.u16(*pe + 20);
  size_t optional = size_t{*pe} + 24;
  auto magic = file.u16(optional);
  if (!section_count || !optional_size || !magic) return std::nullopt;
  // Position of the directory count in the optional header: 108 for PE32+, 92 for PE32. Other
  // magic values are refused.
  size_t count_at = *magic == 0x20B ? 108 : *magic == 0x10B ? 92 : 0;
  if (count_at == 0 || count_at + 4 > *optional_size) return std::nullopt;
  auto directories = file.u32(optional + count_at);
  // The resource directory is the third 8-byte entry after the count, so a PE32 header needs 92 +
  // 4 + 24 = 120 bytes, and the entry itself starts at 92 + 4 + 16 = 112.
  if (!directories || *directories < 3 || count_at + 4 + 3 * 8 > *optional_size) return std::nullopt;
  auto resources_rva = file.u32(optional + count_at + 4 + 2 * 8);
  if (!resources_rva || *resources_rva == 0) return std::nullopt;
  auto map = read_sections(file, optional + *optional_size, *section_count);
  if (!map) return std::nullopt;

  // Directory offsets are relative to the root of the resource tree.
  std::uint32_t directory = 0;
  for (int level = 0; level < 3; ++level) {
    auto target = directory_target(file, *map, *resources_rva, directory, level);
    if (!target) return std::nullopt;
    bool is_directory = (*target & SUBDIRECTORY) != 0;
    // The type and name levels must lead to a subdirectory and the language level to a data entry.
    // The fixed three steps also keep a directory that points back at itself from looping.
    if (is_directory != (level < 2)) return std::nullopt;
    directory = *target & ~SUBDIRECTORY;
  }
  auto data_entry = map->file_offset(*resources_rva + directory, 16);
  if (!data_entry) return std::nullopt;
  // The data address is relative to the image, unlike the offsets inside the tree.
  std::uint32_t data_rva = *file.u32(*data_entry), data_size = *file.u32(*data_entry + 4);
  auto data = map->file_offset(data_rva, data_size);
  if (!data || data_size == 0) return std::nullopt;
  return file.slice(*data, data_size);
}

// One node of the VS_VERSIONINFO tree.
struct Node {
  std::string key;
  std::string_view value;
  std::vector<Node> children;
};

size_t align4(size_t v) { return (v + 3) & ~size_t{3}; }

// Reads a 6-byte header, a NUL-terminated UTF-16 key, the value and then the children, rounding
// each start up to a multiple of 4. For a node at 0 with the key ProductName, the key ends at 6 +
// 24 = 30 and the value starts at 32. A broken header or an unterminated key gives nothing.
std::optional<Node> parse_node(const Bytes& data, size_t at, size_t end, int depth) {
  if (depth > 8) return std::nullopt;
  auto length = data.u16(at), value_length = data.u16(at + 2), type = data.u16(at + 4);
  if (!length || !value_length || !type || *length < 6 || at + *length > end) return std::nullopt;
  size_t block_end = at + *length;
  Node node;
  size_t pos = at + 6;
  std::string key_utf16;
  for (;; pos += 2) {
    auto unit = data.u16(pos);
    if (!unit || pos + 2 > block_end) return std::nullopt;
    if (*unit == 0) break;
    key_utf16 += data.slice(pos, 2);
  }
  node.key = core::decode_utf16le_lossy(key_utf16);
  pos = align4(pos + 2);
  // Text values (type 1) give their length in UTF-16 units, others in bytes. An overstated length
  // is cut at the end of the block.
  size_t value_bytes = *type == 1 ? size_t{*value_length} * 2 : *value_length;
  if (pos <= block_end) node.value = data.slice(pos, std::min(value_bytes, block_end - pos));
  // A child that cannot be parsed ends the list, but the siblings read before it are kept. A
  // parsed child is at least 6 bytes long, so pos moves forward.
  for (pos = align4(pos + value_bytes); pos + 6 <= block_end;) {
    auto child = parse_node(data, pos, block_end, depth + 1);
    if (!child) break;
    pos = align4(pos + *data.u16(pos));
    node.children.push_back(std::move(*child));
  }
  return node;
}

// The first match wins. ASCII case is ignored, so the key 040904b0 also finds a table named
// 040904B0.
const Node* child_named(const Node& node, std::string_view key) {
  for (const auto& c : node.children)
    if (core::iequals_ascii(c.key, key)) return &c;
  return nullptr;
}

// A string value of the table, or nothing when it is missing or has no length.
std::optional<std::string> string_value(const Node* table, std::string_view name) {
  const Node* entry = table ? child_named(*table, name) : nullptr;
  if (!entry || entry->value.empty()) return std::nullopt;
  std::string text = core::decode_utf16le_lossy(entry->value);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return core::trim_unicode(text);
}

}  // namespace

std::optional<VersionInfo> parse_version_info(std::string_view image) {
  Bytes file(image);
  auto resource = version_resource(file);
  if (!resource) return std::nullopt;
  Bytes data(*resource);
  auto root = parse_node(data, 0, data.size(), 0);
  if (!root) return std::nullopt;

  std::uint16_t language = 0x0409, codepage = 0x04B0;
  if (const Node* var = child_named(*root, "VarFileInfo")) {
    if (const Node* translation = child_named(*var, "Translation"); translation && translation->value.size() >= 4) {
      Bytes pair(translation->value);
      language = *pair.u16(0);
      codepage = *pair.u16(2);
    }
  }
  char table_key[16];
  std::snprintf(table_key, sizeof table_key, "%04x%04x", language, codepage);
  // Without a matching table both strings stay empty, and the result is still a VersionInfo.
  const Node* strings = child_named(*root, "StringFileInfo");
  const Node* table = strings ? child_named(*strings, table_key) : nullptr;

  VersionInfo info;
  info.product_name = string_value(table, "ProductName").value_or("");
  // FileVersion steps in when ProductVersion is missing or has no length. A value made up of NULs
  // counts as present and gives an empty version.
  auto version = string_value(table, "ProductVersion");
  if (!version) version = string_value(table, "FileVersion");
  info.version = version.value_or("");
  return info;
}

std::optional<VersionInfo> read_version_info(std::string_view path) {
  auto image = platform::read_file(path);
  if (!image) return std::nullopt;
  return parse_version_info(*image);
}

}  // namespace quorvant::updater
