/*
 * Tests how product name and version are read from the version resource of a Windows executable.
 * Well-formed images come from the PE writer, and their strings are also read by Python's pefile,
 * so that a mistake shared by writer and reader would show. The other tests feed images with no
 * resource, cut or altered images, and hand-built ones with extreme section and entry counts.
 * Bytes go straight to the parser, files through the path-based reader.
 */
#include "updater/version_info.h"

#include <gtest/gtest.h>

#include "core/command_line.h"
#include "core/json.h"
#include "core/little_endian.h"
#include "platform/winsim/pe_writer.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "support/test_machine.h"

namespace quorvant::updater {
namespace {

using pe::VersionResource;

VersionResource strings(std::vector<std::pair<std::string, std::string>> values) {
  VersionResource r;
  r.strings = std::move(values);
  return r;
}

// The StringFileInfo values as Debian's pefile module reads them: an independent reader.
Json read_with_pefile(const std::string& path) {
  // pefile keeps FileInfo as a list of lists, hence the two outer loops. The getattr defaults turn
  // a file without string tables into an empty object instead of an exception.
  const char* script =
      "import json, sys, pefile\n"
      "pe = pefile.PE(sys.argv[1])\n"
      "out = {}\n"
      "for group in getattr(pe, 'FileInfo', None) or []:\n"
      "    for entry in group:\n"
      "        for table in getattr(entry, 'StringTable', []):\n"
      "            for k, v in table.entries.items():\n"
      "                out[k.decode('utf-8')] = v.decode('utf-8')\n"
      "print(json.dumps(out))\n";
  // The full path picks the system's Python, the one with Debian's pefile module, whatever PATH
  // names first.
  auto line = core::build_command_line({"/usr/bin/python3", "-c", script, path});
  auto ran = platform::run_captured({"/usr/bin/python3", *line, {}});
  // A failure comes back as a JSON string; the caller's is_object() check then fails and prints
  // it.
  if (!ran || ran->exit_code != 0) return Json("pefile failed: " + (ran ? ran->err : ran.error()));
  return *core::parse_json_strict(ran->out, "pefile");
}

// An executable whose resource section is the last of `sections` and whose type directory has
// `entries` entries, RT_VERSION the last of them: the shape of a file crafted to slow a reader.
std::string crowded_executable(size_t sections, size_t entries, const VersionResource& version) {
  // Above all other sections: with 65535 of them the last ordinary one starts at 0xFFFE000 and
  // ends at 0xFFFF000, so no address range overlaps the resources.
  constexpr std::uint32_t RSRC_RVA = 0x10000000;
  std::string out(0x40, '\0');
  out[0] = 'M';
  out[1] = 'Z';
  // The field at 0x3C holds the offset of the PE signature, which follows this 64-byte header
  // directly.
  out[0x3C] = 0x40;
  // The length is given because the text contains zero bytes.
  out += std::string("PE\0\0", 4);
  core::put_le16(out, 0x8664);
  core::put_le16(out, static_cast<std::uint16_t>(sections));
  out += std::string(12, '\0');
  core::put_le16(out, 240);
  core::put_le16(out, 0x0022);
  std::string optional(240, '\0');
  optional[0] = 0x0B;  // PE32+
  optional[1] = 0x02;
  optional[108] = 16;                      // data directories
  std::string rsrc_rva;
  core::put_le32(rsrc_rva, RSRC_RVA);
  // The directories start at 112 with 8 bytes each, and the resource directory is the third, so
  // its address lies at 128. Its size field stays 0.
  optional.replace(108 + 4 + 16, 4, rsrc_rva);
  out += optional;
  // Where the tree will start in the file: 328 bytes of headers plus 40 for each section header,
  // so 368 with one section.
  size_t raw_pointer = out.size() + sections * 40;
  // The resource tree: the type directory, then one name and one language directory and the data.
  std::string tree(12, '\0');
  // A directory has two 16-bit counts, named entries and numbered ones, which share the total
  // here: 4097 gives 4097 and 0, 131070 gives 65535 twice.
  size_t named = std::min<size_t>(entries, 0xFFFF);
  core::put_le16(tree, static_cast<std::uint16_t>(named));
  core::put_le16(tree, static_cast<std::uint16_t>(entries - named));
  // The name directory follows the 16-byte header and the 8-byte entries; with one entry it starts
  // at 24.
  std::uint32_t names = static_cast<std::uint32_t>(16 + entries * 8);
  for (size_t i = 0; i < entries; ++i) {
    core::put_le32(tree, i + 1 == entries ? 16 : 3);  // RT_VERSION last
    // The high bit marks an offset to another directory. All entries lead to the same one, so the
    // tree stays small however many there are.
    core::put_le32(tree, 0x80000000u | names);
  }
  // Two directories of 24 bytes, each with one numbered entry. With one type entry they lie at 24
  // and 48: the first points to 48 with the high bit set, the second to the data entry at 72
  // without it.
  for (std::uint32_t next : {names + 24, names + 48}) {
    tree += std::string(14, '\0');
    core::put_le16(tree, 1);
    core::put_le32(tree, 1);
    core::put_le32(tree, next | (next == names + 24 ? 0x80000000u : 0u));
  }
  std::string data = pe::version_info_block(version);
  // Unlike the offsets above, this is an image address. The data follows its own 16-byte entry, so
  // with one type entry it is RSRC_RVA + 88.
  core::put_le32(tree, RSRC_RVA + static_cast<std::uint32_t>(tree.size()) + 16);
  core::put_le32(tree, static_cast<std::uint32_t>(data.size()));
  tree += std::string(8, '\0');
  tree += data;
  // Only the last section has bytes in the file. The rest have raw size 0, so a reader must pass
  // them all before it finds the one holding the resources.
  for (size_t i = 0; i < sections; ++i) {
    bool last = i + 1 == sections;
    out += std::string(8, '\0');
    std::uint32_t size = last ? static_cast<std::uint32_t>(tree.size()) : 0x1000;
    for (std::uint32_t v : {size, last ? RSRC_RVA : static_cast<std::uint32_t>(0x1000 * (i + 1)), last ? size : 0u,
                            last ? static_cast<std::uint32_t>(raw_pointer) : 0u, 0u, 0u, 0u, 0x40000040u})
      core::put_le32(out, v);
  }
  return out + tree;
}

class VersionInfoTest : public testing::MachineTest {
 protected:
  std::string write(const std::string& name, const std::string& bytes) {
    auto path = temp_.path() / name;
    write_text(path, bytes);
    return path.string();
  }
};

TEST_F(VersionInfoTest, ReadsTheFixturesAsAnIndependentReaderDoes) {
  // ProductVersion wins over FileVersion, which serves when the first is absent: row one gives
  // 0.7.0, row two 1.2.0.0. Blanks around a version are trimmed. Missing strings give empty
  // fields, not a missing result.
  struct Case {
    std::vector<std::pair<std::string, std::string>> values;
    std::string product;
    std::string version;
  } cases[] = {
      {{{"ProductName", "Quorvant"}, {"ProductVersion", "0.7.0"}, {"FileVersion", "0.7.0.12"}}, "Quorvant", "0.7.0"},
      {{{"ProductName", "QUORVANT"}, {"FileVersion", "1.2.0.0"}}, "QUORVANT", "1.2.0.0"},
      {{{"ProductName", ""}, {"ProductVersion", "3.1"}}, "", "3.1"},
      {{{"ProductName", "Другая программа"}, {"ProductVersion", " 2.0 "}}, "Другая программа", "2.0"},
      {{{"CompanyName", "Tirmoss"}}, "", ""},
  };
  for (const auto& c : cases) {
    std::string path = write("setup.exe", pe::make_executable(strings(c.values)));
    auto info = read_version_info(path);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->product_name, c.product);
    EXPECT_EQ(info->version, c.version);
    Json independent = read_with_pefile(path);
    ASSERT_TRUE(independent.is_object()) << independent;
    // Compared with the values as written, so pefile has to report " 2.0 " with its blanks.
    for (const auto& [name, value] : c.values) EXPECT_EQ(independent.value(name, "?"), value) << name;
  }
}

TEST_F(VersionInfoTest, FollowsTheTranslationOrItsDefault) {
  VersionResource german = strings({{"ProductName", "Quorvant"}, {"ProductVersion", "0.8"}});
  german.language = 0x0407;
  german.codepage = 0x04E4;
  auto info = parse_version_info(pe::make_executable(german));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->version, "0.8");

  german.with_translation = false;  // no translation: only a 0409/04B0 table would be found
  info = parse_version_info(pe::make_executable(german));
  // The resource itself is still there, so a result exists and only its fields are empty.
  ASSERT_TRUE(info);
  EXPECT_EQ(info->product_name, "");
}

TEST_F(VersionInfoTest, FilesWithoutAReadableResourceHaveNone) {
  EXPECT_FALSE(parse_version_info(pe::make_executable(std::nullopt)));
  EXPECT_FALSE(parse_version_info(""));
  // Long enough to have a header offset: the bytes at 0x3C are "ugh ", read as 0x20686775, far
  // beyond these 71 characters.
  EXPECT_FALSE(parse_version_info("MZ not really an executable, just some text that is long enough to read"));
  EXPECT_FALSE(read_version_info((temp_.path() / "missing.exe").string()));
  std::filesystem::create_directories(temp_.path() / "folder.exe");
  EXPECT_FALSE(read_version_info((temp_.path() / "folder.exe").string()));
}

TEST_F(VersionInfoTest, TruncatedAndCorruptedImagesAreRefusedWithoutHarm) {
  std::string good = pe::make_executable(strings({{"ProductName", "Quorvant"}, {"ProductVersion", "0.7.0"}}));
  ASSERT_TRUE(parse_version_info(good));
  // Every prefix: a clean refusal or, once the resource is whole, the right answer.
  for (size_t n = 0; n < good.size(); n += 7) {
    // The lengths tried are 0, 7, 14 and so on.
    auto info = parse_version_info(std::string_view(good).substr(0, n));
    if (info) {
      EXPECT_EQ(info->version, "0.7.0") << n;
    }
  }
  // Every single byte set to 0xFF in turn: never a crash, never a read out of bounds.
  for (size_t i = 0; i < good.size(); ++i) {
    // A fresh copy, so that just one byte differs in each try. Some changes do no damage to the
    // resource, which is why the result is not checked.
    std::string bad = good;
    bad[i] = '\xFF';
    (void)parse_version_info(bad);
  }
  // Sets the lowest and the highest byte of the header offset, making it at least 0x7F0000FF.
  std::string huge_offset = good;
  huge_offset[0x3C] = '\xFF';
  huge_offset[0x3F] = '\x7F';
  EXPECT_FALSE(parse_version_info(huge_offset));
}

TEST_F(VersionInfoTest, CrowdedImagesAreReadOnceAndOversizedDirectoriesRefused) {
  VersionResource version = strings({{"ProductName", "Quorvant"}, {"ProductVersion", "0.9.1"}});
  // The limit is on entries, 4096 being the last number accepted; the number of sections alone is
  // no ground for refusal. No time is measured, so a slow search would show only in how long the
  // test runs.
  struct Case {
    size_t sections, entries;
    bool readable;
  } cases[] = {
      {1, 1, true},
      {65535, 1, true},       // the most sections a header can count
      {65535, 4096, true},
      {1, 4097, false},       // more entries than a real directory has
      {65535, 131070, false}, // both counts full
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sections) + " sections, " + std::to_string(c.entries) + " entries");
    auto info = parse_version_info(crowded_executable(c.sections, c.entries, version));
    ASSERT_EQ(info.has_value(), c.readable);
    if (info) {
      EXPECT_EQ(info->version, "0.9.1");
    }
  }
}

}  // namespace
}  // namespace quorvant::updater
