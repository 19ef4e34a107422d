// --check through the built program: which tweaks, their statuses, and the one PowerShell query.
#include <gtest/gtest.h>

#include "cli_catalog.h"

namespace quorvant::testing {
namespace {

using nlohmann::json;

// The two checks read the same registry value and differ only in the data they want, so on one
// machine the first holds and the second does not.
const Json BUILD_IS = {{"op", "set"}, {"h", "HKLM"}, {"k", "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"},
                       {"v", "CurrentBuild"}, {"t", "sz"}, {"d", "22631"}};
const Json BUILD_IS_NOT = {{"op", "set"}, {"h", "HKLM"}, {"k", "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"},
                           {"v", "CurrentBuild"}, {"t", "sz"}, {"d", "1"}};

class CheckModeTest : public CliCatalogTest {
 protected:
  // The base SetUp comes first because it creates the folder the catalog is written to. The
  // records cover one check that holds, one that does not, both together, none, and the two kinds,
  // task and appx, that need PowerShell.
  void SetUp() override {
    CliCatalogTest::SetUp();
    write_catalog(Json::array({
        tweak("on", {{"checks", Json::array({BUILD_IS})}}),
        tweak("off", {{"checks", Json::array({BUILD_IS_NOT})}}),
        tweak("partial", {{"checks", Json::array({BUILD_IS, BUILD_IS_NOT})}}),
        tweak("unknown"),
        tweak("no-service", {{"checks", Json::array({{{"op", "svc"}, {"name", "NoSuchService"}, {"start", 4}}})}}),
        tweak("task", {{"checks", Json::array({{{"op", "task"}, {"path", "\\Q\\T"}, {"enabled", false}}})}}),
        tweak("appx", {{"checks", Json::array({Json{{"op", "appx"}, {"names", Json::array({"Q.App"})}, {"present", false}},
                                                BUILD_IS})}}),
    }));
  }

  // The call log covers all runs of a test so far, not just the last one.
  static std::vector<std::string> powershell_calls() { return tool_calls("powershell.exe"); }
};

TEST_F(CheckModeTest, EveryTweakWithItsStatus) {
  json doc = document({"--check"});
  json statuses = doc["statuses"];
  EXPECT_EQ(doc.size(), 1u);
  EXPECT_EQ(statuses["on"], "on");
  EXPECT_EQ(statuses["off"], "off");
  EXPECT_EQ(statuses["partial"], "partial");
  EXPECT_EQ(statuses["unknown"], "unknown");
  // A service that does not exist gives "unknown", not "off", the same answer as a tweak without
  // checks.
  EXPECT_EQ(statuses["no-service"], "unknown");
  // The count takes in "task" and "appx", whose statuses are not pinned here.
  EXPECT_EQ(statuses.size(), 7u);
  // One query for exactly the kinds the tweaks need.
  auto calls = powershell_calls();
  ASSERT_EQ(calls.size(), 1u);
  // The kinds come in alphabetical order although the catalog has the task tweak before the appx
  // one, and both share a single query.
  EXPECT_NE(calls[0].find("$k = @('appx','task'); "), std::string::npos) << calls[0];
}

TEST_F(CheckModeTest, TheValueSelectsTweaks) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> ids;
  };
  // nlohmann::json iterates its members in key order, so the expected ids are sorted, whatever
  // order the argument or the catalog has.
  const std::vector<std::string> all = {"appx", "no-service", "off", "on", "partial", "task", "unknown"};
  // The value is split at commas and each piece is trimmed. From "on,on,,nothing" the repeated id
  // counts once, and the empty piece and the unknown id drop out, leaving "on". Ids and the word
  // "all" match by exact case, and a value that selects nothing still succeeds with empty
  // statuses.
  const Case cases[] = {
      {{"--check"}, all},
      {{"--check", "--out"}, all},  // a following "--" argument is no value
      {{"--check", "all"}, all},
      {{"--check", "All"}, {}},
      {{"--check", "-"}, {}},
      {{"--check", ""}, {}},
      {{"--check", " on , off ,"}, {"off", "on"}},
      {{"--check", "on,on,,nothing"}, {"on"}},
      {{"--check", "\u00A0on\u2003,\toff\n"}, {"off", "on"}},  // Unicode white space
      {{"--check", "ON"}, {}},
  };
  for (const Case& c : cases) {
    json statuses = document(c.args)["statuses"];
    std::vector<std::string> ids;
    for (auto it = statuses.begin(); it != statuses.end(); ++it) ids.push_back(it.key());
    EXPECT_EQ(ids, c.ids) << ::testing::PrintToString(c.args);
  }
}

TEST_F(CheckModeTest, NoPowerShellWithoutSnapshotKinds) {
  // These five need only the registry and the service list, or have no checks at all.
  json statuses = document({"--check", "on,off,partial,unknown,no-service"})["statuses"];
  EXPECT_EQ(statuses.size(), 5u);
  EXPECT_TRUE(powershell_calls().empty());

  // The catalog still holds the task tweak, but the query names only the kinds of the selected
  // tweaks.
  document({"--check", "on,appx"});
  auto calls = powershell_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].find("$k = @('appx'); "), std::string::npos) << calls[0];
}

// The statuses do not depend on the elevation: the snapshot query is the only child a check starts.
TEST_F(CheckModeTest, NoChildAsksForTheElevation) {
  // The selections cover everything, registry checks alone, and a tweak that needs the snapshot.
  for (const char* selection : {"all", "on,off", "task"}) {
    SCOPED_TRACE(selection);
    EXPECT_FALSE(document({"--check", selection})["statuses"].empty());
    EXPECT_TRUE(tool_calls("fltmc.exe").empty());
  }
}

// Replaces the catalog from SetUp. With no tweaks the answer keeps its shape: an empty object, not
// null or a missing member.
TEST_F(CheckModeTest, EmptyCatalogHasNoStatuses) {
  write_catalog(Json::array());
  EXPECT_EQ(document({"--check"}), (json{{"statuses", json::object()}}));
}

}  // namespace
}  // namespace quorvant::testing
