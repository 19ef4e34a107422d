// Every tweak of the starter catalog, end to end through the Windows stand-in: on a fresh machine
// check_status gives "off" (or the state such a machine really has), the apply script turns the
// tweak "on" and its revert script turns it back. Scripts run the way the runner starts them:
// batch files through cmd.exe with the /s quote rule, .reg files through reg.exe import, in the
// script's folder, with no input and without option variables (the scripts' own defaults are the
// options' defaults). Each tweak gets a machine of its own.
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/command_line.h"
#include "core/text.h"
#include "platform/process.h"
#include "shell/data_root.h"
#include "support/test_machine.h"
#include "tweaks/catalog_loader.h"
#include "tweaks/catalog_view.h"
#include "tweaks/check_status.h"
#include "tweaks/snapshot.h"

namespace quorvant::tweaks {
namespace {

namespace fs = std::filesystem;

// Tweaks that do not start "off" on the default machine, and why.
struct InitialState {
  std::string_view status;
  std::string_view why;
};
const std::map<std::string_view, InitialState> NOT_OFF_AT_FIRST = {
    {"smb1-off", {"on", "Windows 11 ships with the SMB1 feature switched off"}},
    {"internet-explorer-remove", {"on", "Windows 11 has no Internet Explorer: its capability is not present"}},
};

// What the user types into the console window of a tweak whose script asks for input.
const std::map<std::string_view, std::string_view> CONSOLE_INPUT = {
    {"disallow-run", "game.exe\r\n\r\n"},  // the program's file name, then a key for PAUSE
};

constexpr int SHARDS = 8;

class CatalogEndToEndTest : public quorvant::testing::MachineTest, public ::testing::WithParamInterface<int> {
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

  // Runs a script as the runner would; its combined output, with the exit code checked.
  std::string run_script(const Tweak& tweak, const std::string& relative, bool interactive) {
    std::string path = script_path_text(tweak, relative);
    platform::ChildCommand child;
    if (interactive) {
      child = interactive_command(tweak.id, path);
    } else if (core::ascii_lower(fs::path(path).extension().string()) == ".reg") {
      child = {"reg.exe", *core::build_command_line({"reg.exe", "import", path}), {}};
    } else {
      child = {"cmd.exe", "cmd.exe /d /s /c \"\"" + path + "\" 2>&1\"", {}};
    }
    child.options.working_dir = fs::path(path).parent_path().string();
    auto run = platform::run_captured(child);
    EXPECT_TRUE(run) << run.error();
    if (!run) return "";
    std::string output = run->out + run->err;
    EXPECT_EQ(run->exit_code, 0) << tweak.id << ": " << relative << "\n" << output;
    for (std::string_view marker : {"[не вышло]", "ERROR:", "ОШИБКА"})
      EXPECT_EQ(output.find(marker), std::string::npos) << tweak.id << ": " << relative << "\n" << output;
    return output;
  }

  // A console window of its own that runs the script through a launch file, its input typed in
  // beforehand; the window's text is kept in the machine's consoles folder.
  platform::ChildCommand interactive_command(const std::string& id, const std::string& script) {
    auto input = CONSOLE_INPUT.find(id);
    EXPECT_NE(input, CONSOLE_INPUT.end()) << id << " needs input: add it to CONSOLE_INPUT";
    write_text(machine_ / "consoles" / "input.txt", input == CONSOLE_INPUT.end() ? "" : std::string(input->second));
    fs::path launch = temp_.path() / "run" / "launch.cmd";
    write_text(launch, "@chcp 65001 >nul\r\n@call \"" + script + "\"\r\n");
    return {"cmd.exe", "cmd.exe /d /s /c \"start \"Кворвант\" /wait \"" + launch.string() + "\"\"", {}};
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
    auto exception = NOT_OFF_AT_FIRST.find(tweak.id);
    std::string initial = exception == NOT_OFF_AT_FIRST.end() ? "off" : std::string(exception->second.status);
    EXPECT_EQ(status_of(tweak), initial) << "on a fresh machine";

    run_script(tweak, tweak.apply, tweak.apply_interactive);
    EXPECT_EQ(status_of(tweak), "on") << "after apply";

    if (removes_apps_only(tweak)) {
      EXPECT_FALSE(tweak.revert);
      return;
    }
    ASSERT_TRUE(tweak.revert);
    run_script(tweak, *tweak.revert, tweak.revert_interactive);
    EXPECT_EQ(status_of(tweak), "off") << "after revert";
    if (initial != "off") {
      // Starting from "on" proved little about apply: it must bring the tweak back.
      run_script(tweak, tweak.apply, tweak.apply_interactive);
      EXPECT_EQ(status_of(tweak), "on") << "after a second apply";
    }
  }

  LoadedCatalog catalog_;
  fs::path machine_;  // the machine root of the tweak under test
};

TEST_P(CatalogEndToEndTest, ApplyTurnsOnAndRevertTurnsBack) {
  // Shard k takes every SHARDS-th tweak in id order, so the shards together cover the catalog.
  std::vector<std::string> ids;
  for (const auto& [id, tweak] : catalog_.map) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  for (size_t i = static_cast<size_t>(GetParam()); i < ids.size(); i += SHARDS) apply_and_revert(catalog_.map.at(ids[i]));
}

INSTANTIATE_TEST_SUITE_P(Shards, CatalogEndToEndTest, ::testing::Range(0, SHARDS));

TEST_F(CatalogEndToEndTest, TablesNameLoadedTweaks) {
  for (const auto& [id, state] : NOT_OFF_AT_FIRST) EXPECT_TRUE(catalog_.map.contains(std::string(id))) << id;
  for (const auto& [id, input] : CONSOLE_INPUT) {
    ASSERT_TRUE(catalog_.map.contains(std::string(id))) << id;
    const Tweak& tweak = catalog_.map.at(std::string(id));
    EXPECT_TRUE(tweak.apply_interactive || tweak.revert_interactive) << id;
  }
}

}  // namespace
}  // namespace quorvant::tweaks
