/*
 * Builds the bytes of a minimal 64-bit Windows executable in one string, mostly by appending in
 * file order. version_info_block grows the version tree from the leaves up, since a node's length
 * covers its finished children; resource_section puts the directories in front of it, and
 * make_executable adds headers, a one-byte code section and padding. The headers state the
 * resource size, so the resource bytes are made first. The fixed offsets depend on each other:
 * changing the size of a header or directory means changing the numbers that point past it.
 */
#include "platform/winsim/pe_writer.h"

#include <cstdio>

#include "core/little_endian.h"
#include "core/text.h"

namespace quorvant::pe {
namespace {

constexpr std::uint32_t FILE_ALIGN = 0x200;
constexpr std::uint32_t SECTION_ALIGN = 0x1000;
constexpr std::uint32_t TEXT_RVA = 0x1000;
constexpr std::uint32_t RSRC_RVA = 0x2000;
constexpr std::uint16_t RT_VERSION = 16;

using core::put_le16;
using core::put_le32;
using core::put_le64;
void set32(std::string& out, size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void pad_to(std::string& out, size_t align) {
  while (out.size() % align) out += '\0';
}
std::uint32_t align_up(std::uint32_t v, std::uint32_t a) { return (v + a - 1) / a * a; }

// One node of the version tree: header, key, value, children, each aligned to 4 bytes.
std::string block(const std::string& key, const std::string& value, std::uint16_t value_length, std::uint16_t type,
                  const std::vector<std::string>& children) {
  // The six header bytes are reserved now and filled at the end, when the length is known. For the
  // key VS_VERSION_INFO, 6 + 30 + 2 bytes make 38, so padding moves the value to offset 40.
  std::string out(6, '\0');
  out += core::encode_utf16le(key);
  out += std::string(2, '\0');
  pad_to(out, 4);
  out += value;
  for (const auto& child : children) {
    // Padding goes in front of a child and so counts in the parent's length, not in the length of
    // the child before it.
    pad_to(out, 4);
    out += child;
  }
  out[0] = static_cast<char>(out.size() & 0xFF);
  out[1] = static_cast<char>(out.size() >> 8);
  out[2] = static_cast<char>(value_length & 0xFF);
  out[3] = static_cast<char>(value_length >> 8);
  out[4] = static_cast<char>(type);
  return out;
}

// The numeric version a.b.c.d of a version text, for the fixed part of the resource.
std::pair<std::uint32_t, std::uint32_t> numeric_version(const std::string& text) {
  // Parts that sscanf does not reach stay 0: "0.7.0" gives {7, 0} and "3.2.1" gives {0x00030002,
  // 0x00010000}. An empty text gives zeros.
  unsigned v[4] = {0, 0, 0, 0};
  std::sscanf(text.c_str(), "%u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3]);
  return {(v[0] << 16) | (v[1] & 0xFFFF), (v[2] << 16) | (v[3] & 0xFFFF)};
}

std::string fixed_file_info(const VersionResource& r) {
  std::string file_version, product_version;
  for (const auto& [name, value] : r.strings) {
    if (name == "FileVersion") file_version = value;
    if (name == "ProductVersion") product_version = value;
  }
  auto [fms, fls] = numeric_version(file_version);
  auto [pms, pls] = numeric_version(product_version);
  std::string out;
  // Thirteen 32-bit fields make the 52 bytes that version_info_block states as the value length.
  for (std::uint32_t v : {0xFEEF04BDu, 0x00010000u, fms, fls, pms, pls, 0x3Fu, 0u, 0x40004u, 1u, 0u, 0u, 0u})
    put_le32(out, v);
  return out;
}

// Root, type, name and language directories leading to one data entry, then the data.
std::string resource_section(const std::string& data, std::uint16_t language) {
  std::string out;
  auto directory = [&](std::uint32_t id, std::uint32_t target) {
    for (int i = 0; i < 3; ++i) put_le32(out, 0);  // characteristics, time stamp, versions
    put_le16(out, 0);                              // named entries
    put_le16(out, 1);                              // id entries
    put_le32(out, id);
    put_le32(out, target);
  };
  // Each directory takes 16 + 8 = 24 bytes, so the three lie at 0, 24 and 48, the data entry at 72
  // and the data at 88. The high bit marks a target that is another directory; the language level
  // leaves it clear and points to the data entry.
  directory(RT_VERSION, 0x80000000u | 24);
  directory(1, 0x80000000u | 48);
  directory(language, 72);
  // Unlike the directory offsets, which count from the section start, this is an address relative
  // to the image base, so the section must be mapped at RSRC_RVA.
  put_le32(out, RSRC_RVA + 88);  // data entry: where the data lies
  put_le32(out, static_cast<std::uint32_t>(data.size()));
  put_le32(out, 0);
  put_le32(out, 0);
  out += data;
  return out;
}

void section_header(std::string& out, const char* name, std::uint32_t virtual_size, std::uint32_t rva,
                    std::uint32_t raw_size, std::uint32_t raw_pointer, std::uint32_t characteristics) {
  std::string n(name);
  n.resize(8, '\0');
  out += n;
  for (std::uint32_t v : {virtual_size, rva, raw_size, raw_pointer, 0u, 0u}) put_le32(out, v);
  put_le32(out, 0);  // relocation and line-number counts
  put_le32(out, characteristics);
}

}  // namespace

std::string version_info_block(const VersionResource& r) {
  std::vector<std::string> strings;
  // The value length counts UTF-16 units with the terminator, not bytes: "0.7.0" gives 10 / 2 + 1
  // = 6.
  for (const auto& [name, value] : r.strings)
    strings.push_back(block(name, core::encode_utf16le(value) + std::string(2, '\0'),
                            static_cast<std::uint16_t>(core::encode_utf16le(value).size() / 2 + 1), 1, {}));
  char table_key[16];
  std::snprintf(table_key, sizeof table_key, "%04X%04X", r.language, r.codepage);
  std::vector<std::string> children{block("StringFileInfo", "", 0, 1, {block(table_key, "", 0, 1, strings)})};
  if (r.with_translation) {
    std::string pair;
    put_le16(pair, r.language);
    put_le16(pair, r.codepage);
    children.push_back(block("VarFileInfo", "", 0, 1, {block("Translation", pair, 4, 0, {})}));
  }
  return block("VS_VERSION_INFO", fixed_file_info(r), 52, 0, children);
}

std::string make_executable(const std::optional<VersionResource>& version) {
  std::string rsrc = version ? resource_section(version_info_block(*version), version->language) : std::string();
  std::uint16_t sections = version ? 2 : 1;
  std::uint32_t rsrc_raw = align_up(static_cast<std::uint32_t>(rsrc.size()), FILE_ALIGN);
  // Without resources the image ends after the code page, at 0x2000. With 0x400 resource bytes,
  // 0x2400 is rounded up to 0x3000.
  std::uint32_t image_size = version ? align_up(RSRC_RVA + static_cast<std::uint32_t>(rsrc.size()), SECTION_ALIGN)
                                     : RSRC_RVA;

  std::string out(0x80, '\0');
  out[0] = 'M';
  out[1] = 'Z';
  set32(out, 0x3C, 0x80);
  out += std::string("PE\0\0", 4);
  put_le16(out, 0x8664);  // x86-64
  put_le16(out, sections);
  put_le32(out, 0);
  put_le32(out, 0);
  put_le32(out, 0);
  put_le16(out, 240);     // size of the PE32+ optional header
  put_le16(out, 0x0022);  // executable, large-address aware

  put_le16(out, 0x20B);  // PE32+
  out += static_cast<char>(14);
  out += static_cast<char>(0);
  put_le32(out, FILE_ALIGN);  // size of code
  put_le32(out, rsrc_raw);    // size of initialised data
  put_le32(out, 0);
  put_le32(out, TEXT_RVA);  // entry point
  put_le32(out, TEXT_RVA);  // base of code
  put_le64(out, 0x140000000ull);
  put_le32(out, SECTION_ALIGN);
  put_le32(out, FILE_ALIGN);
  for (std::uint16_t v : {6, 0, 0, 0, 6, 0}) put_le16(out, v);  // OS, image and subsystem versions
  put_le32(out, 0);
  put_le32(out, image_size);
  put_le32(out, FILE_ALIGN);  // size of headers
  put_le32(out, 0);           // checksum
  put_le16(out, 2);           // Windows GUI
  put_le16(out, 0x8160);
  for (std::uint64_t v : {0x100000ull, 0x1000ull, 0x100000ull, 0x1000ull}) put_le64(out, v);
  put_le32(out, 0);
  put_le32(out, 16);  // data directories
  for (int i = 0; i < 16; ++i) {
    // Slot 2 of the data directories is the resource table; the others stay zero.
    bool resources = i == 2 && version;
    put_le32(out, resources ? RSRC_RVA : 0);
    put_le32(out, resources ? static_cast<std::uint32_t>(rsrc.size()) : 0);
  }
  section_header(out, ".text", 1, TEXT_RVA, FILE_ALIGN, FILE_ALIGN, 0x60000020);
  if (version)
    section_header(out, ".rsrc", static_cast<std::uint32_t>(rsrc.size()), RSRC_RVA, rsrc_raw, 2 * FILE_ALIGN,
                   0x40000040);
  // The headers end at 0x188 plus 40 bytes per section, at most 0x1D8, so they fit the 0x200 bytes
  // declared as their size. The code then starts at 0x200 and the resources at 0x400, the file
  // offsets given in the section headers.
  pad_to(out, FILE_ALIGN);
  out += static_cast<char>(0xC3);  // ret
  pad_to(out, FILE_ALIGN);
  out += rsrc;
  pad_to(out, FILE_ALIGN);
  return out;
}

}  // namespace quorvant::pe
