// The catalog the program ships: it loads through the real path and its content holds together.
#include <algorithm>
#include <filesystem>
#include <cstring>
#include <set>

#include <unistd.h>

#include <gtest/gtest.h>

#include "core/command_line.h"
#include "core/json.h"
#include "core/text.h"
#include "platform/posix/syscalls.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "shell/command.h"
#include "shell/payloads.h"
#include "starter_exceptions.h"
#include "support/test_machine.h"
#include "tweaks/catalog_loader.h"
#include "tweaks/catalog_view.h"
#include "tweaks_commands.h"
#include "tweaks/load_catalog.h"
#include "tweaks/registry_root.h"
#include "tweaks/tweak_details.h"

namespace quorvant::tweaks {
namespace {

namespace fs = std::filesystem;

// Loads the shipped catalog anew for each test. MachineTest::SetUp has to come first, because the
// data root is resolved and the catalog loaded on the machine it sets up. A fatal failure in SetUp
// makes Google Test skip the test body, so the tests use root_ and catalog_ without checking them
// again.
class StarterCatalogTest : public quorvant::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    auto root = shell::resolve_data_root();
    ASSERT_TRUE(root) << root.error();
    root_ = *root;
    auto loaded = load_catalog_from(root_, false);
    ASSERT_TRUE(loaded) << loaded.error();
    catalog_ = std::move(*loaded);
  }
  // A parse error is reported with EXPECT because ASSERT cannot be used in a function that returns
  // a value; the caller then goes on with a null Json.
  Json read_json(const fs::path& file) {
    auto parsed = core::parse_json_strict(read_text(file), file.string());
    EXPECT_TRUE(parsed) << parsed.error();
    return parsed.value_or(Json());
  }
  std::string root_;
  LoadedCatalog catalog_;
};

TEST_F(StarterCatalogTest, LoadCatalogCommandListsEveryTweak) {
  quorvant::testing::register_tweaks_commands_once();
  auto reply = shell::invoke_command("load_catalog", Json::object());
  ASSERT_TRUE(reply) << reply.error();
  Json catalog = read_json(fs::path(root_) / "tweaks/catalog.json");
  Json module = read_json(fs::path(root_) / "modules/security/module.json");
  // The reply merges both sources into one flat list, so a tweak lost from either file while
  // loading makes the sum differ.
  EXPECT_EQ((*reply)["tweaks"].size(), catalog["tweaks"].size() + module["tweaks"].size());
  EXPECT_GE(catalog["tweaks"].size(), 60u);
  const Json& security = (*reply)["modules"][0];
  EXPECT_EQ(security["installed"], true);
  EXPECT_EQ(security["compatible"], true);
  EXPECT_EQ(security["problem"], nullptr);
  EXPECT_EQ((*reply)["build"], 22631);
  EXPECT_TRUE((*reply)["presets"].is_object());
  EXPECT_TRUE((*reply)["groups"].is_array());
  // The command also leaves its tweaks in the process-wide state, which is read under its mutex
  // like any other access to it.
  std::lock_guard lock(app_state().tweaks.mutex);
  EXPECT_EQ(app_state().tweaks.value.size(), (*reply)["tweaks"].size());
}

TEST_F(StarterCatalogTest, EveryScriptIsAPayloadFileInItsRealFormat) {
  // Paths as the payload stores them: relative to the data root, with forward slashes. The
  // generic_string call below brings the path on disk to the same form before the lookup.
  std::set<std::string> packed;
  for (const auto& f : shell::tweak_payload().files) packed.insert(std::string(f.path));
  for (const auto& [id, tweak] : catalog_.map) {
    std::vector<std::string> scripts{tweak.apply};
    if (tweak.revert) scripts.push_back(*tweak.revert);
    for (const auto& relative : scripts) {
      fs::path file = script_path_text(tweak, relative);
      ASSERT_TRUE(fs::is_regular_file(file)) << id << ": " << file;
      std::string in_archive = fs::relative(file, root_).generic_string();
      EXPECT_TRUE(packed.contains(in_archive)) << in_archive;
      EXPECT_TRUE(shell::read_payload_file(file.string())) << file;
      std::string bytes = read_text(file);
      EXPECT_EQ(file.extension().string(), "." + tweak.format) << id;
      if (tweak.format == "reg") {
        // The expected start is built by hand as UTF-16LE: the mark FF FE, then each ASCII
        // character followed by a zero byte, so "W" becomes 57 00. The explicit length and the
        // two-element string keep those zero bytes from being taken as terminators.
        std::string header("\xFF\xFE", 2);
        for (char c : std::string("Windows Registry Editor Version 5.00\r\n")) header += std::string{c, '\0'};
        EXPECT_TRUE(bytes.starts_with(header)) << file;
        // UTF-16 uses two bytes per unit, so an odd size means that a unit was cut in half.
        EXPECT_EQ(bytes.size() % 2, 0u) << file;
      } else {
        EXPECT_TRUE(core::is_valid_utf8(bytes)) << file;
        EXPECT_TRUE(bytes.starts_with("@echo off\r\nchcp 65001 >nul\r\n")) << file;
        EXPECT_EQ(bytes.find("\n"), bytes.find("\r\n") + 1) << file;
      }
    }
  }
}

TEST_F(StarterCatalogTest, ChecksCategoriesGroupsPresetsAndTranslationsHoldTogether) {
  const std::set<std::string> roots{"HKLM", "HKCU", "HKCR", "HKU", "HKCC"};
  // Tweaks of the module sit in the same map as the main ones, so a category from either source is
  // a valid target.
  std::set<std::string> categories;
  for (const auto& c : catalog_.categories) categories.insert(c.id);
  for (const auto& c : catalog_.modules[0].categories) categories.insert(c.id);
  std::set<std::string> groups;
  for (const auto& g : catalog_.groups) groups.insert(g["id"].get<std::string>());
  Json i18n = read_json(fs::path(root_) / "tweaks/i18n/en.json");

  for (const auto& [id, tweak] : catalog_.map) {
    EXPECT_FALSE(tweak.checks.empty()) << id;
    for (const auto& check : tweak.checks) {
      // A check holds one kind, so at most one of the three lookups sets the root. It stays empty
      // for kinds that name no registry root, such as services, and those pass.
      std::string root;
      if (auto* set = std::get_if<Check::Set>(&check.kind)) root = set->h;
      if (auto* delv = std::get_if<Check::Delv>(&check.kind)) root = delv->h;
      if (auto* delk = std::get_if<Check::Delk>(&check.kind)) root = delk->h;
      EXPECT_TRUE(root.empty() || roots.contains(root)) << id;
    }
    EXPECT_TRUE(categories.contains(tweak.cat)) << id;
    // Fatal, unlike its neighbours, because the next line dereferences the group.
    ASSERT_TRUE(tweak.group) << id;
    EXPECT_TRUE(groups.contains(*tweak.group)) << id;
    EXPECT_TRUE(tweak.risk && std::set<std::string>({"safe", "caution", "expert"}).contains(*tweak.risk)) << id;
    EXPECT_TRUE(tweak.works && std::set<std::string>({"yes", "partial", "no", "unknown"}).contains(*tweak.works)) << id;
    EXPECT_TRUE(tweak.os && std::set<std::string>({"all", "win10", "win11"}).contains(*tweak.os)) << id;
    ASSERT_TRUE(i18n["tweaks"].contains(id)) << id;
    EXPECT_TRUE(i18n["tweaks"][id]["title"].is_string()) << id;
    EXPECT_TRUE(i18n["tweaks"][id]["desc"].is_string()) << id;
  }
  for (const auto& c : catalog_.categories) EXPECT_TRUE(i18n["names"].contains(c.name)) << c.name;

  // The set folds repeated levels together, so this proves that exactly 1, 2 and 3 occur, not that
  // each is listed once.
  std::set<int> levels;
  for (const auto& level : catalog_.presets["levels"]) levels.insert(level["level"].get<int>());
  EXPECT_EQ(levels, (std::set<int>{1, 2, 3}));
  // Preset items refer to tweaks and groups by id alone; a renamed tweak would leave a dangling
  // reference that only this loop reports.
  for (const auto& item : catalog_.presets["items"]) {
    EXPECT_TRUE(catalog_.map.contains(item["id"].get<std::string>())) << item;
    EXPECT_TRUE(catalog_.presets["groups"].contains(item["group"].get<std::string>())) << item;
  }
}

// Whether a registry check of the kinds the .reg files write holds now (dword and sz data, missing
// values and keys); nothing for other kinds.
std::optional<bool> registry_check_holds(const Check& check) {
  // Callers tell three results apart: true, false, and nothing for a check that cannot be judged
  // here. A missing key or value is a plain false for this kind, since the data it asks for is not
  // there.
  if (auto* set = std::get_if<Check::Set>(&check.kind)) {
    auto key = parse_root_key(set->h, set->k);
    if (!key) return false;
    auto value = key->value(set->v);
    if (!value) return false;
    if (set->t == "dword") {
      std::uint32_t data = 0;
      // Type and size are settled before the copy, which takes exactly four bytes and would read
      // past the end of a shorter value.
      if (value->type != platform::REG_TYPE_DWORD || value->data.size() != 4) return false;
      std::memcpy(&data, value->data.data(), 4);
      return data == set->d.get<std::uint64_t>();
    }
    if (set->t == "sz") {
      // Registry strings are usually stored with their terminating zero, which decodes to a
      // trailing NUL; without stripping it "1" would not equal the catalog's "1".
      std::string text = core::decode_utf16le_lossy(value->data);
      while (!text.empty() && text.back() == '\0') text.pop_back();
      return value->type == platform::REG_TYPE_SZ && text == set->d.get<std::string>();
    }
    return std::nullopt;
  }
  // A deleted value counts as deleted too when its whole key is gone, so a key that does not open
  // satisfies the check.
  if (auto* delv = std::get_if<Check::Delv>(&check.kind)) {
    auto key = parse_root_key(delv->h, delv->k);
    return !key || !key->value(delv->v);
  }
  if (auto* delk = std::get_if<Check::Delk>(&check.kind)) return !parse_root_key(delk->h, delk->k);
  return std::nullopt;
}

// The services a batch script reconfigures: the names after "sc config", as written.
std::set<std::string> configured_services(const std::string& script) {
  std::set<std::string> names;
  // The search resumes one character after each hit, so several commands in one script are all
  // found. "sc config " is 10 characters long, and an opening quote moves the start one further:
  // both sc config DiagTrack start= disabled and the quoted form give "diagtrack".
  for (size_t at = script.find("sc config "); at != std::string::npos; at = script.find("sc config ", at + 1)) {
    size_t start = at + 10 + (script[at + 10] == '"');
    size_t end = script.find_first_of("\" \r\n", start);
    names.insert(core::ascii_lower(script.substr(start, end - start)));
  }
  return names;
}

// What a tweak changes, its checks see: its status is honest and its backup holds the service.
TEST_F(StarterCatalogTest, ServicesAScriptReconfiguresAreCheckedByItsTweak) {
  for (const auto& [id, tweak] : catalog_.map) {
    if (tweak.format != "bat") continue;
    // Lower case on both sides, because Windows service names ignore case and a script may spell
    // one differently from its check.
    std::set<std::string> checked;
    for (const auto& check : tweak.checks)
      if (const auto* svc = std::get_if<Check::Svc>(&check.kind)) checked.insert(core::ascii_lower(svc->name));
    std::vector<std::string> scripts{tweak.apply};
    if (tweak.revert) scripts.push_back(*tweak.revert);
    for (const auto& relative : scripts)
      for (const auto& name : configured_services(decode_script_bytes(read_text(script_path_text(tweak, relative)))))
        EXPECT_TRUE(checked.contains(name)) << id << " (" << relative << ") changes the service " << name;
  }
}

TEST_F(StarterCatalogTest, TweaksLeaveAloneWhatIsNotTheirs) {
  struct Case {
    const char* id;
    const char* absent;  // text none of its scripts may hold
    const char* why;
  } cases[] = {
      {"no-auto-restart", "AUOptions", "a safe tweak does not stop updates from installing by themselves"},
      {"telemetry-off", "DiagTrack", "the service is diagtrack-service-off's"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_TRUE(catalog_.map.contains(c.id));
    const Tweak& tweak = catalog_.map.at(c.id);
    std::vector<std::string> scripts{tweak.apply};
    if (tweak.revert) scripts.push_back(*tweak.revert);
    // The undecoded bytes are searched, remarks included, so a mere mention of the text in a
    // script also fails.
    for (const auto& relative : scripts)
      EXPECT_EQ(read_text(script_path_text(tweak, relative)).find(c.absent), std::string::npos) << relative << ": " << c.why;
  }
}

TEST_F(StarterCatalogTest, DetailsShowTheChangesOfAScriptThatPausesOnAnError) {
  quorvant::testing::register_tweaks_commands_once();
  // tweak_details answers from the process-wide state, so the catalog has to be loaded into it
  // first.
  ASSERT_TRUE(shell::invoke_command("load_catalog", Json::object()));
  auto details = shell::invoke_command("tweak_details", Json{{"id", "disallow-run"}});
  ASSERT_TRUE(details) << details.error();
  std::string script = (*details)["script"];
  // This command must survive the cut at "pause": a pause inside an error branch does not end the
  // displayed script.
  EXPECT_NE(script.find("reg add \"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer\\DisallowRun\""),
            std::string::npos)
      << script;
}

TEST_F(StarterCatalogTest, AlteredCatalogAndModuleAreUnpackedAgainBeforeTheyAreRead) {
  for (const char* file : {"tweaks/catalog.json", "modules/security/module.json"}) {
    SCOPED_TRACE(file);
    std::string original = read_text(fs::path(root_) / file);
    // The replacement is well-formed but has no tweaks, so reading it would give a smaller map
    // instead of an error. The equal map size and the restored bytes together show that the file
    // was unpacked again before it was read.
    write_text(fs::path(root_) / file, R"({"app": "quorvant", "version": "1", "moduleApi": 1, "categories": [], "tweaks": []})");
    auto loaded = load_catalog_from(root_, false);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->map.size(), catalog_.map.size());
    EXPECT_TRUE(loaded->modules[0].compatible);
    EXPECT_EQ(read_text(fs::path(root_) / file), original);
  }
}

// A program of the user that renames its own file over `target` the moment after the program has
// read it (closed its first descriptor of it), before any second read.
struct RaceAfterRead {
  // Static, because the system call table holds a plain function pointer, which cannot carry state
  // of its own.
  static inline std::string target;   // its host path, links resolved
  static inline std::string planted;  // renamed over it, once
  static int close(int fd) {
    char link[4096];
    // The link has to be read before the descriptor is closed, since its /proc entry disappears
    // with it.
    ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link);
    bool hit = n > 0 && std::string_view(link, static_cast<size_t>(n)) == target;
    // Goes through system_calls(), not the table the test has changed, which would lead straight
    // back here.
    int result = platform::posix::system_calls().close(fd);
    // Only the first hit has an effect: the rename uses up the planted file, and later attempts
    // fail and are ignored.
    if (hit) (void)::rename(planted.c_str(), target.c_str());
    return result;
  }
};

TEST_F(StarterCatalogTest, ACatalogRenamedOverAfterItsCheckIsNotWhatLoads) {
  quorvant::testing::register_tweaks_commands_once();
  const struct {
    const char* file;
    const char* version;  // where the reply shows the file's "version"
  } cases[] = {{"tweaks/catalog.json", "/version"}, {"modules/security/module.json", "/modules/0/version"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The links in /proc show resolved paths, so the target must be canonical or the comparison
    // would never match.
    fs::path target = fs::canonical(fs::path(root_) / c.file);
    Json planted = read_json(target);
    const std::string genuine = planted["version"];
    // Only the version differs, so the planted file is as loadable as the genuine one and the
    // reply's version tells which of the two was used.
    planted["version"] = "planted";
    RaceAfterRead::target = target.string();
    RaceAfterRead::planted = (temp_.path() / "planted.json").string();
    write_text(RaceAfterRead::planted, core::to_compact(planted));
    platform::posix::Syscalls& table = platform::posix::syscalls();
    const platform::posix::Syscalls saved = table;
    table.close = RaceAfterRead::close;
    auto reply = shell::invoke_command("load_catalog", Json::object());
    // Restored before the first assertion, because a fatal one returns at once and would leave the
    // hook in place for later tests.
    table = saved;
    // The planted file vanishes only when the rename succeeds. If it is still there, the hook
    // never matched and the version check below would prove nothing.
    ASSERT_FALSE(fs::exists(RaceAfterRead::planted)) << "the race did not take place";
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ((*reply)[Json::json_pointer(c.version)], genuine);
  }
}

// Gives the exit code of reg.exe, or -1 when the process could not be run, so comparing with 0
// covers both failures.
int reg_import(const std::string& file) {
  auto line = core::build_command_line({"reg.exe", "import", file});
  auto run = platform::run_captured({"reg.exe", *line, {}});
  return run ? run->exit_code : -1;
}

// One test per registry-file tweak: each imports two files through reg.exe.
class StarterRegistryFileTest : public StarterCatalogTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(StarterRegistryFileTest, ImportsAndFlipsItsChecks) {
  const std::string& id = GetParam();
  ASSERT_TRUE(catalog_.map.contains(id)) << id << " is not in the loaded catalog";
  const Tweak& tweak = catalog_.map.at(id);
  ASSERT_EQ(tweak.format, "reg");
  ASSERT_EQ(reg_import(script_path_text(tweak, tweak.apply)), 0);
  // Compared with false on purpose: a check that cannot be judged here gives nothing, which
  // differs from false and so passes.
  for (const auto& check : tweak.checks) EXPECT_NE(registry_check_holds(check), false) << "after apply";
  ASSERT_TRUE(tweak.revert);
  ASSERT_EQ(reg_import(script_path_text(tweak, *tweak.revert)), 0);
  // One check that no longer holds is enough to show that the revert did something; a check that
  // gives nothing does not count as undone.
  bool any_undone = false;
  for (const auto& check : tweak.checks) any_undone = any_undone || registry_check_holds(check) == false;
  // The two sides must be opposites. An ordinary tweak needs an undone check; one listed in
  // REVERT_KEEPS_ON, such as game-mode-on, must have none, so a stale entry in that list fails as
  // well.
  EXPECT_NE(any_undone, fixture::REVERT_KEEPS_ON.contains(id)) << "after revert";
}

// The ids are needed while tests are being registered, before any fixture has loaded a catalog,
// hence the list from the payload's sources. Google Test allows no hyphens in names, so
// "game-mode-on" becomes "game_mode_on".
INSTANTIATE_TEST_SUITE_P(Starter, StarterRegistryFileTest, ::testing::ValuesIn(fixture::starter_ids("reg")),
                         [](const auto& info) { return fixture::id_test_name(info.param); });

// Closes the gap between the two lists: a registry tweak that loads but is missing from the source
// list would otherwise go untested without notice. The binary search relies on starter_ids
// returning sorted ids.
TEST_F(StarterCatalogTest, EveryRegistryFileTweakHasItsTest) {
  std::vector<std::string> listed = fixture::starter_ids("reg");
  EXPECT_FALSE(listed.empty());
  for (const auto& [id, tweak] : catalog_.map) {
    if (tweak.format == "reg") {
      EXPECT_TRUE(std::binary_search(listed.begin(), listed.end(), id)) << id;
    }
  }
}

}  // namespace
}  // namespace quorvant::tweaks
