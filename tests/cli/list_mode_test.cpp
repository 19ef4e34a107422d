// --list through the built program: the catalog's tweaks, the Windows object and elevation.
#include <filesystem>
#include <gtest/gtest.h>

#include "cli_catalog.h"
#include "platform/registry.h"

namespace quorvant::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::RegRoot;

// Starts the built program with --list and compares the JSON it prints with exact expected values.
// A test first writes the catalog and then, where it matters, changes a machine setting or the
// registry values under this key, because the program finds them only when document() runs it. The
// first test covers the tweaks, elevation and Windows parts of the listing together. The other two
// use an empty catalog, so that what they vary stands alone.
constexpr std::string_view CURRENT_VERSION = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

class ListModeTest : public CliCatalogTest {
 protected:
  // Builds the absolute path expected in applyPath. fs::canonical throws if the tweaks folder does
  // not exist, so call this once the folder is there; the id and file name are appended afterwards
  // and need not exist.
  std::string apply_path(const std::string& id) {
    return (fs::canonical(tweaks_dir()) / id / "apply.bat").string();
  }
};

TEST_F(ListModeTest, EveryTweakSortedByIdWithEveryMember) {
  // Fills the optional members with values unlike those a bare tweak lists, so one that gets lost
  // or defaulted shows up in the comparison below. The empty "revert" is deliberate input: its
  // presence alone must give hasRevert true.
  Json full = tweak("a", {{"revert", ""},
                          {"group", "g"},
                          {"os", "win11"},
                          {"minBuild", 22000},
                          {"maxBuild", 26100},
                          {"risk", "caution"},
                          {"works", "partial"},
                          {"why", "потому что"},
                          {"compat", {{"w11_23h2", "yes"}, {"w10", "na"}}},
                          {"keywords", "k"},
                          {"restartExplorer", true},
                          {"popular", true},
                          {"order", -3},
                          {"sub", "s"},
                          {"options", Json::array({{{"id", "x"}, {"type", "check"}, {"label", "X"}, {"default", 1.5}}})},
                          {"repair", {{"id", "r"}}},
                          {"ui", "select"},
                          {"reboot", true},
                          {"applyInteractive", true},
                          {"checks", Json::array({{{"op", "delk"}, {"h", "HKCU"}, {"k", "X"}}})}});
  // Written as a, B, ab and expected back as B, a, ab: the order is by character code, so capital
  // B (0x42) comes before a (0x61), and a comes before the longer ab.
  write_catalog(Json::array({full, tweak("B"), tweak("ab")}));

  json doc = document({"--list"});
  // Asserted, because indexing a non-const json array past its end adds null elements instead of
  // failing.
  ASSERT_EQ(doc["tweaks"].size(), 3u);
  EXPECT_EQ(doc["tweaks"][0]["id"], "B");
  EXPECT_EQ(doc["tweaks"][1]["id"], "a");
  EXPECT_EQ(doc["tweaks"][2]["id"], "ab");

  // The whole object is compared, so an extra or a missing member fails too. Members the catalog
  // leaves out are still listed: as null, as false for the flags, as 0 for checkCount and as ""
  // for note.
  json minimal = {{"applyInteractive", false}, {"applyPath", apply_path("B")}, {"cat", "01"}, {"checkCount", 0},
                  {"compat", nullptr}, {"desc", "Описание B"}, {"format", "bat"}, {"group", nullptr},
                  {"hasRevert", false}, {"id", "B"}, {"keywords", nullptr}, {"maxBuild", nullptr},
                  {"minBuild", nullptr}, {"note", ""}, {"options", nullptr}, {"order", nullptr}, {"os", nullptr},
                  {"popular", false}, {"reboot", false}, {"repair", nullptr}, {"restartExplorer", false},
                  {"revertInteractive", false}, {"risk", nullptr}, {"scope", "main"}, {"sub", nullptr},
                  {"title", "Твик B"}, {"ui", nullptr}, {"why", nullptr}, {"works", nullptr}};
  EXPECT_EQ(doc["tweaks"][0], minimal);

  // The one entry in "checks" appears only as checkCount 1, while options and repair come through
  // with their contents, the fractional default 1.5 included.
  json given = {{"applyInteractive", true}, {"applyPath", apply_path("a")}, {"cat", "01"}, {"checkCount", 1},
                {"compat", {{"w10", "na"}, {"w11_23h2", "yes"}}}, {"desc", "Описание a"}, {"format", "bat"},
                {"group", "g"}, {"hasRevert", true}, {"id", "a"}, {"keywords", "k"}, {"maxBuild", 26100},
                {"minBuild", 22000}, {"note", ""},
                {"options", json::array({{{"default", 1.5}, {"id", "x"}, {"label", "X"}, {"type", "check"}}})},
                {"order", -3}, {"os", "win11"}, {"popular", true}, {"reboot", true}, {"repair", {{"id", "r"}}},
                {"restartExplorer", true}, {"revertInteractive", false}, {"risk", "caution"}, {"scope", "main"},
                {"sub", "s"}, {"title", "Твик a"}, {"ui", "select"}, {"why", "потому что"}, {"works", "partial"}};
  EXPECT_EQ(doc["tweaks"][1], given);

  EXPECT_EQ(doc["elevated"], true);
  // The name is composed from the other values: edition Professional reads "Pro", and the build
  // goes in parentheses after the display version.
  EXPECT_EQ(doc["windows"], (json{{"build", 22631}, {"display", "23H2"}, {"edition", "Professional"},
                                  {"name", "Windows 11 Pro · 23H2 (22631)"}, {"ubr", 2861}}));
}

TEST_F(ListModeTest, EmptyCatalogAndNoElevation) {
  write_catalog(Json::array());
  set_machine_setting("elevated", false);
  json doc = document({"--list"});
  EXPECT_EQ(doc["tweaks"], json::array());
  EXPECT_EQ(doc["elevated"], false);
}

// The three stages share one key, and each starts from what the previous one left. Denying reads
// must come last, since it hides every value set before it.
TEST_F(ListModeTest, WindowsObjectFromWhatTheRegistryHolds) {
  write_catalog(Json::array());
  auto key = platform::reg_create(RegRoot::local_machine, CURRENT_VERSION);
  ASSERT_TRUE(key);

  // Build below 22000 with a sign, a Home edition, no display version, no UBR.
  ASSERT_TRUE(key->set_value("CurrentBuild", platform::reg_sz("+19045")));
  ASSERT_TRUE(key->set_value("EditionID", platform::reg_sz("Core")));
  ASSERT_TRUE(key->delete_value("DisplayVersion"));
  ASSERT_TRUE(key->delete_value("UBR"));
  // The number drops the plus sign, but the name repeats the stored text "+19045". With no display
  // version the build follows the dot without parentheses. The deleted values are listed as "" and
  // 0, not left out.
  EXPECT_EQ(document({"--list"})["windows"], (json{{"build", 19045}, {"display", ""}, {"edition", "Core"},
                                                   {"name", "Windows 10 Home · +19045"}, {"ubr", 0}}));

  // A build that is no number, values of the wrong type.
  ASSERT_TRUE(key->set_value("CurrentBuild", platform::reg_sz("22631a")));
  ASSERT_TRUE(key->set_value("EditionID", platform::reg_dword(4)));
  ASSERT_TRUE(key->set_value("UBR", platform::reg_sz("2861")));
  ASSERT_TRUE(key->set_value("DisplayVersion", platform::reg_sz("24H2")));
  // "22631a" gives build 0, with no partial parse to 22631, yet the name still shows the text. A
  // number as EditionID and a string as UBR count as absent, even though "2861" would parse.
  EXPECT_EQ(document({"--list"})["windows"], (json{{"build", 0}, {"display", "24H2"}, {"edition", ""},
                                                   {"name", "Windows 10 · 24H2 (22631a)"}, {"ubr", 0}}));

  // The key cannot be read at all.
  ASSERT_TRUE(platform::reg_set_deny_read(RegRoot::local_machine, CURRENT_VERSION, true));
  // The build is 0 here as in the previous stage, but the name is plain "Windows" instead of
  // "Windows 10": without any build text no version is claimed.
  EXPECT_EQ(document({"--list"})["windows"],
            (json{{"build", 0}, {"display", ""}, {"edition", ""}, {"name", "Windows"}, {"ubr", 0}}));
}

}  // namespace
}  // namespace quorvant::testing
