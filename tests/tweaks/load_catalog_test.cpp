/*
 * Checks load_catalog, which finds the program folder, reads tweaks/catalog.json and the module
 * files under it, fills the tweak map in AppState and returns a JSON reply. The tests write
 * catalogues into a temporary program folder, load them and compare the reply with what the map
 * then holds. The map is shared state behind a mutex, so a test that looks into it takes the lock,
 * and does so after its last load. A load either replaces the whole map or fails and leaves it
 * alone.
 */
#include "tweaks/load_catalog.h"

#include <gtest/gtest.h>

#include "catalog_fixture.h"
#include "support/test_machine.h"
#include "tweaks/catalog_view.h"

namespace quorvant::tweaks {
namespace {

namespace fs = std::filesystem;
using namespace fixture;

class LoadCatalogTest : public quorvant::testing::MachineTest {
 protected:
  fs::path root() const { return temp_.path() / "program"; }
  // The program folder is the only place searched.
  shell::DataRootSources sources() const { return {root().string(), nullptr}; }
  void SetUp() override {
    MachineTest::SetUp();
    // Elevation is switched off here so that the expected replies have a known value; one test
    // overrides it through the environment.
    set_machine_setting("elevated", false);
  }
  void write_catalog(const std::string& text) { write_text(root() / "tweaks/catalog.json", text); }
  AppState state;
};

TEST_F(LoadCatalogTest, ReplyKeysAndViewKeysInTheirOrder) {
  // Tweak a brings only what the builder gives it, so its optional fields appear as null in the
  // reply. Tweak b fills several of them, and its empty revert text still counts as hasRevert,
  // because the key is present.
  write_catalog(catalog_json(tweak_json("a") + "," +
                             tweak_json("b", R"(,"revert":"","os":"win11","minBuild":22000,"compat":{"w10":"na"},)"
                                             R"("order":-3,"options":[{"id":"x"}],"restartExplorer":true)")));
  auto reply = load_catalog(state, sources());
  ASSERT_TRUE(reply) << reply.error();
  // The reply names folders by their canonical path. A temporary folder reached through a symbolic
  // link would otherwise give a different text.
  std::string root_text = fs::canonical(root()).string();
  std::string apply = root_text + "/tweaks/scripts/";
  std::string module_path = root_text + "/modules/security";
  // Comparing compact text pins the order of the keys as well as their values. The security module
  // is listed although its folder does not exist here, with installed false and an empty version.
  EXPECT_EQ(core::to_compact(*reply),
            R"({"root":")" + root_text + R"(","version":"2024.1","elevated":false,)"
            R"("categories":[{"id":"00","name":"Приватность","blurb":"Телеметрия"}],)"
            R"("modules":[{"id":"security","name":"Защитник и безопасность","blurb":"Защитник, SmartScreen, UAC, Центр безопасности, запрет запуска программ.",)"
            R"("installed":false,"compatible":false,"version":"","path":")" + module_path + R"(","problem":null,"categories":[]}],)"
            R"("tweaks":[{"id":"a","cat":"00","title":"Title a","desc":"D","note":"","format":"bat","hasRevert":false,)"
            R"("applyInteractive":false,"revertInteractive":false,"reboot":false,"checkCount":0,"scope":"main",)"
            R"("applyPath":")" + apply + R"(a.bat","group":null,"os":null,"minBuild":null,"maxBuild":null,"risk":null,)"
            R"("works":null,"why":null,"compat":null,"keywords":null,"popular":false,"order":null,"sub":null,)"
            R"("options":null,"repair":null,"ui":null},)"
            R"({"id":"b","cat":"00","title":"Title b","desc":"D","note":"","format":"bat","hasRevert":true,)"
            R"("applyInteractive":false,"revertInteractive":false,"reboot":false,"checkCount":0,"scope":"main",)"
            R"("applyPath":")" + apply + R"(b.bat","group":null,"os":"win11","minBuild":22000,"maxBuild":null,"risk":null,)"
            R"("works":null,"why":null,"compat":{"w10":"na"},"keywords":null,"popular":false,"order":-3,"sub":null,)"
            R"("options":[{"id":"x"}],"repair":null,"ui":null}],"presets":null,"groups":null,"build":22631})");
  std::lock_guard lock(state.tweaks.mutex);
  EXPECT_EQ(state.tweaks.value.size(), 2u);
  // restartExplorer is not among the reply's keys, so only the map shows that it was read.
  EXPECT_TRUE(state.tweaks.value.at("b").restart_explorer);
}

TEST_F(LoadCatalogTest, FailedLoadKeepsTheCurrentCatalog) {
  write_catalog(catalog_json(tweak_json("a") + "," + tweak_json("b")));
  // This load puts a and b into the map, the state that the three failures below must leave in
  // place.
  ASSERT_TRUE(load_catalog(state, sources()));

  write_catalog(catalog_json(tweak_json("c"), "someone-else"));
  auto foreign = load_catalog(state, sources());
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(), "catalog.json не от Кворванта");

  // Only the start of the message is compared, the full path of the file, which leaves the
  // parser's own wording open.
  write_catalog("{ broken");
  EXPECT_TRUE(load_catalog(state, sources()).error().starts_with(fs::canonical(root()).string() + "/tweaks/catalog.json: "));

  fs::remove_all(root());
  auto none = load_catalog(state, sources());
  ASSERT_FALSE(none);
  // The searched place is given as it was passed in. fs::canonical would throw here, since the
  // folder is gone.
  EXPECT_EQ(none.error(), "Папка tweaks с catalog.json не найдена. Проверенные места: " + root().string());

  std::lock_guard lock(state.tweaks.mutex);
  EXPECT_EQ(state.tweaks.value.size(), 2u);
  EXPECT_TRUE(state.tweaks.value.contains("a"));
}

TEST_F(LoadCatalogTest, EveryLoadReplacesTheMapAndReadsElevationAgain) {
  write_catalog(catalog_json(tweak_json("a") + "," + tweak_json("b")));
  auto first = load_catalog(state, sources());
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["elevated"], false);

  write_catalog(catalog_json(tweak_json("c")));
  // The variable wins over the machine setting, which is still false, and stays set until the test
  // ends.
  quorvant::testing::ScopedEnv elevated("QUORVANT_ELEVATED", "1");
  auto second = load_catalog(state, sources());
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["elevated"], true);
  std::lock_guard lock(state.tweaks.mutex);
  // One entry, not three: the second load replaced a and b instead of adding c to them.
  EXPECT_EQ(state.tweaks.value.size(), 1u);
  EXPECT_TRUE(state.tweaks.value.contains("c"));
}

TEST_F(LoadCatalogTest, ModuleTweakPathsStartWithTheModuleFolder) {
  write_catalog(catalog_json(tweak_json("a")));
  write_text(root() / "modules/security/module.json", module_json(tweak_json("s")));
  auto reply = load_catalog(state, sources());
  ASSERT_TRUE(reply) << reply.error();
  std::string root_text = fs::canonical(root()).string();
  // Module tweaks follow the catalogue's own, so s has index 1. Its script path is built from the
  // module's folder and not from tweaks/scripts.
  EXPECT_EQ((*reply)["tweaks"][1]["applyPath"], root_text + "/modules/security/scripts/s.bat");
  EXPECT_EQ((*reply)["tweaks"][1]["scope"], "security");
  EXPECT_EQ((*reply)["modules"][0]["problem"], nullptr);
  EXPECT_EQ((*reply)["modules"][0]["compatible"], true);
}

}  // namespace
}  // namespace quorvant::tweaks
