// Every tweak of the starter catalog, end to end through the Windows stand-in: on a fresh machine
// check_status gives "off" (or the state such a machine really has), applying through run_tweak
// turns the tweak "on" and reverting turns it back, each run with its events, journal line and
// registry backup; after the revert every service the tweak's checks name is configured as on the
// fresh machine. Runs get no option variables (the scripts' own defaults are the options'
// defaults); a tweak that asks for input has it typed into its console window beforehand. Each
// tweak is a test of its own, on a machine of its own.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/json.h"
#include "platform/winsim/explorer_session.h"
#include "machine/services.h"
#include "shell/data_dir.h"
#include "shell/data_root.h"
#include "support/event_recorder.h"
#include "starter_exceptions.h"
#include "support/test_machine.h"
#include "tweaks/catalog_loader.h"
#include "tweaks/catalog_view.h"
#include "tweaks/check_status.h"
#include "tweaks/journal.h"
#include "tweaks/registry_backup.h"
#include "tweaks/registry_root.h"
#include "tweaks/run_tweak.h"
#include "tweaks/snapshot.h"

namespace quorvant::tweaks {
namespace {

namespace fs = std::filesystem;
using fixture::NO_REVERT;
using fixture::REVERT_KEEPS_ON;
using fixture::starter_ids;

// Tweaks that do not start "off" on the default machine, and why.
struct InitialState {
  std::string_view status;
  std::string_view why;
};
const std::map<std::string_view, InitialState> NOT_OFF_AT_FIRST = {
    {"smb1-off", {"on", "Windows 11 ships with the SMB1 feature switched off"}},
    {"internet-explorer-remove", {"on", "Windows 11 has no Internet Explorer: its capability is not present"}},
    {"game-mode-on", {"on", "Game Mode is on by default, and so is its Settings switch"}},
};


// What the user types into the console window of a tweak whose script asks for input.
const std::map<std::string_view, std::string_view> CONSOLE_INPUT = {
    {"disallow-run", "game.exe\r\n\r\n"},  // the program's file name, then a key for PAUSE
};

std::string test_name(const ::testing::TestParamInfo<std::string>& info) { return fixture::id_test_name(info.param); }

class CatalogEndToEndTest : public quorvant::testing::MachineTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    auto root = shell::resolve_data_root();
    ASSERT_TRUE(root) << root.error();
    auto loaded = load_catalog_from(*root, true);
    ASSERT_TRUE(loaded) << loaded.error();
    catalog_ = std::move(*loaded);
  }

  // The status check_status gives for `tweak` after a snapshot refresh for its kinds.
  static std::string status_of(const Tweak& tweak) {
    AppState state;
    state.tweaks.value[tweak.id] = tweak;
    refresh_snapshot(state);
    Json reply = check_status(state, std::nullopt);
    return reply.value(tweak.id, "missing");
  }

  // Runs `action` of `tweak` through run_tweak and its worker, as the page does; checks that the
  // run ended cleanly with status `expected`, left its journal line and saved the keys the
  // tweak's checks name when any of them existed.
  void run(const Tweak& tweak, const std::string& action, const std::string& expected) {
    SCOPED_TRACE(action);
    bool interactive = action == "revert" ? tweak.revert_interactive : tweak.apply_interactive;
    if (interactive) type_console_input(tweak.id);
    std::vector<BackupTarget> targets = backup_targets(tweak.checks);
    bool keys_exist = std::any_of(targets.begin(), targets.end(), key_exists);
    AppState state;
    state.tweaks.value[tweak.id] = tweak;
    auto run_id = run_tweak(state, tweak.id, action, {});
    ASSERT_TRUE(run_id) << run_id.error();
    std::optional<Json> done;
    for (size_t n = 1; !done && recorder_.wait_for("run-event", n, std::chrono::seconds(60)); ++n) {
      Json last = recorder_.payloads("run-event").back();
      if (last["runId"] == *run_id && last["kind"] == "done") done = last;
    }
    ASSERT_TRUE(done) << "no end of the run";
    std::string output;
    for (const Json& e : recorder_.payloads("run-event"))
      if (e["kind"] == "line") output += e["line"].get<std::string>() + "\n";
    EXPECT_EQ((*done)["code"], 0) << output;
    EXPECT_EQ((*done)["failed"], 0) << output;
    EXPECT_EQ((*done)["status"], expected) << output;
    EXPECT_EQ(status_of(tweak), expected);

    Json journal = get_journal(1);
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0]["id"], tweak.id);
    EXPECT_EQ(journal[0]["action"], action);
    EXPECT_EQ(journal[0]["backup"], (*done)["backup"]);
    if (keys_exist) {
      ASSERT_TRUE((*done)["backup"].is_string()) << output;
      EXPECT_TRUE(fs::exists(fs::path((*done)["backup"].get<std::string>()) / "01.reg"));
    } else {
      EXPECT_TRUE((*done)["backup"].is_null());
    }
  }

  static bool key_exists(const BackupTarget& target) {
    return parse_root_key(target.root, target.path).has_value();
  }

  // What the user types into the console window of a tweak whose script asks for input.
  void type_console_input(const std::string& id) {
    auto input = CONSOLE_INPUT.find(id);
    EXPECT_NE(input, CONSOLE_INPUT.end()) << id << " needs input: add it to CONSOLE_INPUT";
    write_text(machine_ / "consoles" / "input.txt", input == CONSOLE_INPUT.end() ? "" : std::string(input->second));
  }

  // Tweaks that only remove app packages have no revert: the Store brings an app back.
  static bool removes_apps_only(const Tweak& tweak) {
    for (const auto& check : tweak.checks)
      if (!std::holds_alternative<Check::Appx>(check.kind)) return false;
    return !tweak.checks.empty();
  }

  void apply_and_revert(const Tweak& tweak) {
    SCOPED_TRACE(tweak.id);
    machine_ = temp_.path() / "machines" / tweak.id;
    quorvant::testing::ScopedEnv machine("QUORVANT_MACHINE", machine_.c_str());
    shell::resolve_start_up_paths();
    // As on most machines, Windows brings the shell back by itself soon after it ended.
    platform::update_explorer_session([](platform::ExplorerSession& s) { s.restarts_after_listings = 2; });
    auto exception = NOT_OFF_AT_FIRST.find(tweak.id);
    std::string initial = exception == NOT_OFF_AT_FIRST.end() ? "off" : std::string(exception->second.status);
    EXPECT_EQ(status_of(tweak), initial) << "on a fresh machine";
    auto services = services_of(tweak);

    run(tweak, "apply", "on");

    if (removes_apps_only(tweak) || NO_REVERT.contains(tweak.id)) {
      EXPECT_FALSE(tweak.revert);
      return;
    }
    ASSERT_TRUE(tweak.revert);
    run(tweak, "revert", REVERT_KEEPS_ON.contains(tweak.id) ? "on" : "off");
    EXPECT_EQ(services_of(tweak), services) << "a revert brings back the services' start as Windows has it";
    if (initial != "off") {
      // Starting from "on" proved little about apply: it must bring the tweak back.
      run(tweak, "apply", "on");
    }
  }

  // Start type and delayed start of every service the tweak's checks name, as the machine has them.
  static std::vector<std::string> services_of(const Tweak& tweak) {
    std::vector<std::string> out;
    for (const auto& check : tweak.checks)
      if (const auto* svc = std::get_if<Check::Svc>(&check.kind)) {
        auto info = winsim::find_service(svc->name);
        out.push_back(svc->name + (info ? " start " + std::to_string(info->start) + (info->delayed ? " delayed" : "")
                                        : " missing"));
      }
    return out;
  }

  quorvant::testing::EventRecorder recorder_;
  LoadedCatalog catalog_;
  fs::path machine_;  // the machine root of the tweak under test
};

TEST_P(CatalogEndToEndTest, ApplyTurnsOnAndRevertTurnsBack) {
  auto tweak = catalog_.map.find(GetParam());
  ASSERT_NE(tweak, catalog_.map.end()) << GetParam() << " is not in the loaded catalog";
  apply_and_revert(tweak->second);
}

INSTANTIATE_TEST_SUITE_P(Starter, CatalogEndToEndTest, ::testing::ValuesIn(starter_ids()), test_name);

TEST_F(CatalogEndToEndTest, TablesNameLoadedTweaks) {
  // Every loaded tweak has its own test above.
  std::vector<std::string> listed = starter_ids();
  for (const auto& [id, tweak] : catalog_.map)
    EXPECT_TRUE(std::binary_search(listed.begin(), listed.end(), id)) << id << " has no end-to-end test";
  for (const auto& [id, state] : NOT_OFF_AT_FIRST) EXPECT_TRUE(catalog_.map.contains(std::string(id))) << id;
  for (const auto& [id, why] : REVERT_KEEPS_ON) EXPECT_TRUE(catalog_.map.contains(std::string(id))) << id;
  for (const auto& id : NO_REVERT) EXPECT_TRUE(catalog_.map.contains(std::string(id))) << id;
  for (const auto& [id, input] : CONSOLE_INPUT) {
    ASSERT_TRUE(catalog_.map.contains(std::string(id))) << id;
    const Tweak& tweak = catalog_.map.at(std::string(id));
    EXPECT_TRUE(tweak.apply_interactive || tweak.revert_interactive) << id;
  }
}

}  // namespace
}  // namespace quorvant::tweaks
