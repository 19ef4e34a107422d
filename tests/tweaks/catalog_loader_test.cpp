/*
 * Checks how load_catalog_from joins a catalog and an optional security module from disk. The
 * tests cover which record wins for a repeated id, which module problems are reported while the
 * load still succeeds, and which catalog problems fail it. Each test writes its JSON through the
 * fixture's helpers and then calls load, which must see the files as they are at that moment. The
 * build number comes from the registry instead, so its test changes a registry value between
 * loads.
 */
#include "tweaks/catalog_loader.h"

#include <gtest/gtest.h>

#include "catalog_fixture.h"
#include "platform/registry.h"
#include "support/test_machine.h"

namespace quorvant::tweaks {
namespace {

namespace fs = std::filesystem;
using namespace fixture;

class CatalogLoaderTest : public quorvant::testing::MachineTest {
 protected:
  fs::path root() const { return temp_.path() / "data"; }
  void write_catalog(const std::string& text) { write_text(root() / "tweaks/catalog.json", text); }
  void write_module(const std::string& text) { write_text(root() / "modules/security/module.json", text); }
  std::expected<LoadedCatalog, std::string> load(bool elevated = false) {
    return load_catalog_from(root().string(), elevated);
  }
  // Keeps list order and repeats, which the map cannot show because it holds one entry for an id.
  std::vector<std::string> listed_ids(const LoadedCatalog& c) {
    std::vector<std::string> ids;
    for (const auto& v : c.tweaks) ids.push_back(v["id"]);
    return ids;
  }
};

TEST_F(CatalogLoaderTest, MergesTheModuleAfterTheCatalog) {
  write_catalog(catalog_json(tweak_json("a") + "," + tweak_json("b")));
  // Of these three records only the first "s1" is added: "a" is already in the catalog and the
  // second "s1" repeats the first. That leaves a, b, s1.
  write_module(module_json(tweak_json("s1") + "," + tweak_json("a", "", "module copy") + "," + tweak_json("s1", "", "second")));
  auto c = load(true);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(listed_ids(*c), (std::vector<std::string>{"a", "b", "s1"}));
  EXPECT_EQ(c->map.size(), 3u);
  EXPECT_EQ(c->map.at("a").note, "");   // the catalog's record wins
  EXPECT_EQ(c->map.at("s1").note, "");  // the first of two module records wins
  // Scope and base folder follow the file that the kept record came from, so "a" stays with the
  // catalog although the module has one too.
  EXPECT_EQ(c->map.at("a").scope, "main");
  EXPECT_EQ(c->map.at("a").base_dir, (root() / "tweaks").string());
  EXPECT_EQ(c->map.at("s1").scope, "security");
  EXPECT_EQ(c->map.at("s1").base_dir, (root() / "modules/security").string());
  EXPECT_TRUE(c->elevated);
  EXPECT_EQ(c->root, root().string());
  EXPECT_EQ(c->version, "2024.1");

  const ModuleInfo& m = c->modules.at(0);
  EXPECT_TRUE(m.installed);
  EXPECT_TRUE(m.compatible);
  EXPECT_EQ(m.name, "Безопасность+");
  EXPECT_EQ(m.blurb, "Модуль");
  EXPECT_EQ(m.version, "3.1");
  EXPECT_EQ(m.categories.at(0).id, "08");
  EXPECT_FALSE(m.problem);
  EXPECT_EQ(m.path, (root() / "modules/security").string());
}

// Within the catalog the later record wins, the reverse of the rule for module records. The list
// keeps its three places, both "a" places show "later", and the map holds two entries.
TEST_F(CatalogLoaderTest, RepeatedCatalogIdShowsTheLaterRecordAtBothPlaces) {
  write_catalog(catalog_json(tweak_json("a") + "," + tweak_json("b") + "," + tweak_json("a", "", "later")));
  auto c = load();
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(listed_ids(*c), (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_EQ(c->tweaks[0]["note"], "later");
  EXPECT_EQ(c->tweaks[2]["note"], "later");
  EXPECT_EQ(c->map.size(), 2u);
}

TEST_F(CatalogLoaderTest, ModuleOutcomes) {
  write_catalog(catalog_json(tweak_json("a")));
  std::string module_file = (root() / "modules/security/module.json").string();
  // The brackets are balanced, so only their depth can stop the parser. The expected column is
  // derived from the text: find gives a zero-based byte offset, the 62nd bracket lies 61 bytes
  // further, and columns count from 1, which makes offset + 62.
  const std::string deep =
      module_json(tweak_json("s", ",\"options\":" + std::string(50000, '[') + std::string(50000, ']')));
  // The options' 62nd bracket is the 65th level: the module, "tweaks" and the tweak come first.
  const size_t deep_column = deep.find(std::string(50000, '[')) + 62;
  struct Case {
    std::string name;
    std::function<void()> prepare;
    bool installed;
    // No value means that no problem may be reported at all.
    std::optional<std::string> problem;  // exact, or the prefix when it ends in ": "
  };
  // A module counts as installed once module.json is a file, whatever it holds; a folder of that
  // name is the same as no module. In the missing key case the text is 18 characters long, so
  // column 18 is its closing brace, where the object ends without the field.
  const Case cases[] = {
      {"no modules folder", [] {}, false, std::nullopt},
      {"folder in place of the file", [&] { fs::create_directories(module_file); }, false, std::nullopt},
      {"parse error", [&] { write_module("{\"app\":"); }, true, module_file + ": "},
      {"missing key", [&] { write_module(R"({"app":"quorvant"})"); }, true, module_file + ": missing field `moduleApi` in struct ModuleFile at line 1, column 18"},
      {"not UTF-8", [&] { write_module("{\"name\":\"\xFF\"}"); }, true, module_file + ": "},
      {"other app", [&] { write_module(module_json(tweak_json("s"), "other")); }, true, "module.json от другой программы"},
      {"options nested 50,000 deep", [&] { write_module(deep); }, true,
       module_file + ": recursion limit exceeded at line 1, column " + std::to_string(deep_column)},
      {"other id", [&] { write_module(module_json(tweak_json("s"), "quorvant", "defender")); }, true,
       "module.json от другой программы"},
      {"other format", [&] { write_module(module_json(tweak_json("s"), "quorvant", "security", "2")); }, true,
       "модуль для другой версии программы (формат 2, нужен 1)"},
  };
  for (const auto& c : cases) {
    // Clears what the case before left behind; the catalog stays, so "a" must be listed each time.
    fs::remove_all(root() / "modules");
    c.prepare();
    auto loaded = load();
    // A bad module never fails the load in these cases; it only shows up in the module's own
    // record.
    ASSERT_TRUE(loaded) << c.name << ": " << loaded.error();
    const ModuleInfo& m = loaded->modules.at(0);
    EXPECT_EQ(m.installed, c.installed) << c.name;
    EXPECT_FALSE(m.compatible) << c.name;
    // These are the built-in texts. The rejected files that module_json writes carry another name
    // and version 3.1, so nothing from them may leak into the record.
    EXPECT_EQ(m.name, "Защитник и безопасность") << c.name;
    EXPECT_EQ(m.blurb, "Защитник, SmartScreen, UAC, Центр безопасности, запрет запуска программ.") << c.name;
    EXPECT_EQ(m.version, "") << c.name;
    EXPECT_TRUE(m.categories.empty()) << c.name;
    EXPECT_EQ(listed_ids(*loaded), std::vector<std::string>{"a"}) << c.name;
    if (!c.problem) {
      EXPECT_FALSE(m.problem) << c.name;
    } else if (c.problem->ends_with(": ")) {
      // Stops here when there is no problem text, since the next line dereferences it.
      ASSERT_TRUE(m.problem) << c.name;
      EXPECT_TRUE(m.problem->starts_with(*c.problem)) << c.name << ": " << *m.problem;
    } else {
      // Compares the optionals themselves, so a missing problem fails the check without being
      // dereferenced.
      EXPECT_EQ(m.problem, c.problem) << c.name;
    }
  }
}

TEST_F(CatalogLoaderTest, BrokenCatalogFailsTheLoad) {
  std::string path = (root() / "tweaks/catalog.json").string();
  auto missing = load();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), path + ": No such file or directory (os error 2)");

  write_catalog("{\"app\":\"\xC0\"}");
  EXPECT_EQ(load().error(), path + ": stream did not contain valid UTF-8");

  // The extra text is appended to an object that already has a title, so the key occurs twice. The
  // check stops before the column number, which would change with the fixture's text.
  write_catalog(catalog_json(tweak_json("a", R"(,"title":"again")")));
  EXPECT_TRUE(load().error().starts_with(path + ": duplicate field `title` in struct Tweak at line 1, column "));

  // The app name is compared with case: a capital Q is enough to reject the catalog.
  write_catalog(catalog_json(tweak_json("a"), "Quorvant"));
  EXPECT_EQ(load().error(), "catalog.json не от Кворванта");
}

TEST_F(CatalogLoaderTest, EmptyCatalogLoads) {
  write_catalog(catalog_json(""));
  auto c = load();
  ASSERT_TRUE(c) << c.error();
  EXPECT_TRUE(c->tweaks.empty());
  EXPECT_TRUE(c->map.empty());
  // catalog_json writes no presets key, and that is read as null.
  EXPECT_TRUE(c->presets.is_null());
}

TEST_F(CatalogLoaderTest, BuildNumberComesFromTheRegistry) {
  write_catalog(catalog_json(""));
  EXPECT_EQ(load()->build, 22631u);  // the default machine
  auto key = platform::reg_create(platform::RegRoot::local_machine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
  ASSERT_TRUE(key);
  struct Case {
    platform::RegValue value;
    std::uint32_t build;
  };
  // Only text that is a whole number gives a build, and a leading plus is accepted. Empty text,
  // "26100.1" and a DWORD give 0, even though the DWORD holds the same 22631 as the default
  // machine.
  for (const Case& c : {Case{platform::reg_sz("+19045"), 19045}, Case{platform::reg_sz(""), 0},
                        Case{platform::reg_sz("26100.1"), 0}, Case{platform::reg_dword(22631), 0}}) {
    ASSERT_TRUE(key->set_value("CurrentBuild", c.value));
    EXPECT_EQ(load()->build, c.build);
  }
  // A value that is not there also gives 0, and the load still succeeds.
  ASSERT_TRUE(key->delete_value("CurrentBuild"));
  EXPECT_EQ(load()->build, 0u);
}

}  // namespace
}  // namespace quorvant::tweaks
