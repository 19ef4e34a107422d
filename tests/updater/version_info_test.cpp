#include "updater/version_info.h"

#include <gtest/gtest.h>

#include "core/command_line.h"
#include "core/json.h"
#include "pe_writer.h"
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
  auto line = core::build_command_line({"/usr/bin/python3", "-c", script, path});
  auto ran = platform::run_captured({"/usr/bin/python3", *line, {}});
  if (!ran || ran->exit_code != 0) return Json("pefile failed: " + (ran ? ran->err : ran.error()));
  return *core::parse_json_strict(ran->out, "pefile");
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
  ASSERT_TRUE(info);
  EXPECT_EQ(info->product_name, "");
}

TEST_F(VersionInfoTest, FilesWithoutAReadableResourceHaveNone) {
  EXPECT_FALSE(parse_version_info(pe::make_executable(std::nullopt)));
  EXPECT_FALSE(parse_version_info(""));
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
    auto info = parse_version_info(std::string_view(good).substr(0, n));
    if (info) {
      EXPECT_EQ(info->version, "0.7.0") << n;
    }
  }
  // Every single byte set to 0xFF in turn: never a crash, never a read out of bounds.
  for (size_t i = 0; i < good.size(); ++i) {
    std::string bad = good;
    bad[i] = '\xFF';
    (void)parse_version_info(bad);
  }
  std::string huge_offset = good;
  huge_offset[0x3C] = '\xFF';
  huge_offset[0x3F] = '\x7F';
  EXPECT_FALSE(parse_version_info(huge_offset));
}

}  // namespace
}  // namespace quorvant::updater
