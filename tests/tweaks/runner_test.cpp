#include "tweaks/runner.h"

#include <sstream>

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/path_text.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "platform/winsim/explorer_session.h"
#include "shell/data_root.h"
#include "support/test_machine.h"
#include "tweaks/catalog_loader.h"
#include "tweaks/catalog_view.h"
#include "tweaks/run_options.h"

namespace quorvant::tweaks {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Where the copies of what runs are made (shell::PrivateFiles), on this test machine.
constexpr const char* PRIVATE_FOLDERS = "C:\\Windows\\Temp\\Quorvant-";

// The first call of cmd.exe in the call log: {"tool", "commandLine", "cwd", "options"}.
Json first_cmd_call() {
  std::istringstream lines(platform::read_call_log());
  for (std::string line; std::getline(lines, line);)
    if (auto call = Json::parse(line, nullptr, false); call.is_object() && call.value("tool", "") == "cmd.exe") return call;
  return Json();
}

class RunnerTest : public testing::MachineTest {
 protected:
  // A tweak whose apply script is `name` with `text` in a folder of its own, in the data folder
  // where the program's scripts live (the stand-in reaches no other host folder).
  Tweak tweak_with(const std::string& name, const std::string& text, const std::string& folder = "scripts") {
    fs::path dir = local_app_data() / folder;
    write_text(dir / name, text);
    Tweak tweak;
    tweak.id = "t1";
    tweak.title = "Твик";
    tweak.format = "bat";
    tweak.apply = name;
    tweak.base_dir = dir.string();
    return tweak;
  }
  RunOutcome run(const Tweak& tweak, std::string_view action = "apply", const std::map<std::string, std::string>& opts = {}) {
    sunk.clear();
    return run_tweak_action(tweak, action, [this](std::string line) { sunk.push_back(std::move(line)); }, opts);
  }
  Lines sunk;
};

TEST_F(RunnerTest, HiddenBatchRunsCaptureLinesAndCountFailureMarkers) {
  struct Case {
    const char* name;
    std::string script;
    Lines output;
    std::uint64_t failed;
    int code;
    // false: the interpreter leaves the pause prompt without a line end, so what follows
    // shares its line; every prompt goes, the rest stays and counts
    bool prompt_line_end = true;
  };
  const Case cases[] = {
      {"one plain line", "@echo off\r\necho hello\r\n", {"hello"}, 0, 0},
      {"markers count once per line, case matters",
       "@echo off\r\necho ERROR: one\r\necho ОШИБКА и [не вышло]\r\necho error: ошибка\r\n",
       {"ERROR: one", "ОШИБКА и [не вышло]", "error: ошибка"}, 2, 0},
      {"error stream and blank lines", "@echo off\r\n>&2 echo to err\r\necho.\r\necho end\r\n", {"to err", "", "end"}, 0, 0},
      {"pause prompt removed, the rest kept", "@echo off\r\necho before\r\npause\r\necho after\r\n", {"before", "after"}, 0, 0},
      {"exit code", "@echo off\r\necho bye\r\nexit /b 3\r\n", {"bye"}, 0, 3},
      {"a marker after a prompt", "@echo off\r\npause\r\necho ERROR: x\r\n", {"ERROR: x"}, 1, 0, false},
      {"two prompts in a row", "@echo off\r\npause\r\npause\r\necho after\r\n", {"after"}, 0, 0, false},
      {"only prompts", "@echo off\r\necho before\r\npause\r\npause\r\n", {"before"}, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_machine_setting("pauseNewlineAtEnd", c.prompt_line_end);
    RunOutcome outcome = run(tweak_with("run.bat", c.script));
    EXPECT_EQ(outcome.output, c.output);
    EXPECT_EQ(sunk, c.output);
    EXPECT_EQ(outcome.failed, c.failed);
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_FALSE(outcome.backup);
  }
}

TEST_F(RunnerTest, OptionFiltersKeepSafeCharactersOnly) {
  EXPECT_EQ(option_env_name("power-plan"), "POWER_PLAN");
  EXPECT_EQ(option_env_name("2x"), "2X");
  EXPECT_EQ(option_env_name("режим"), "_____");
  EXPECT_EQ(option_env_value("1, 2 & 3"), "1,23");
  EXPECT_EQ(option_env_value("High-Perf_2.5"), "High-Perf_2.5");
  EXPECT_EQ(option_env_value("Макс\"|^%!<>()/\\:"), "Макс");
  EXPECT_EQ(option_env_value("\xff"), "");  // ill-formed bytes are no letters
}

TEST_F(RunnerTest, OptionsReachTheScriptAsVariables) {
  Tweak tweak = tweak_with("opts.bat", "@echo off\r\necho [%OPT_POWER_PLAN%] [%OPT_EMPTY%]\r\n");
  EXPECT_EQ(run(tweak, "apply", {{"power-plan", "ultra & fast"}, {"empty", "&"}}).output, Lines{"[ultrafast] []"});
  EXPECT_EQ(run(tweak).output, Lines{"[] []"});  // undefined: a batch file expands them to nothing
}

TEST_F(RunnerTest, RegistryFilesAreImportedWhateverTheFormatSays) {
  Tweak tweak = tweak_with("Мой твик.REG",
                           "Windows Registry Editor Version 5.00\r\n\r\n"
                           "[HKEY_CURRENT_USER\\Software\\QuorvantTest]\r\n\"v\"=dword:00000007\r\n",
                           "папка с пробелом");
  tweak.format = "bat";
  RunOutcome outcome = run(tweak);
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(outcome.failed, 0u);
  auto key = platform::reg_open(platform::RegRoot::current_user, "Software\\QuorvantTest");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->value("v"), platform::reg_dword(7));
}

TEST_F(RunnerTest, BatchFilesRunThroughCmdEvenWhenTheFormatSaysReg) {
  Tweak tweak = tweak_with("Скрипт 1.cmd", "@echo off\r\necho %CD%\r\n", "папка с пробелом");
  tweak.format = "reg";
  RunOutcome outcome = run(tweak);
  EXPECT_EQ(outcome.code, 0);
  ASSERT_EQ(outcome.output.size(), 1u);
  // It runs in the folder of the copy that ran, which only the program writes.
  Json cmd = first_cmd_call();
  EXPECT_EQ(cmd["cwd"], outcome.output[0]);
  EXPECT_EQ(cmd["commandLine"], "cmd.exe /d /s /c \"\"" + outcome.output[0] + "\\Скрипт 1.cmd\" 2>&1\"");
  EXPECT_TRUE(outcome.output[0].starts_with(PRIVATE_FOLDERS)) << outcome.output[0];
}

TEST_F(RunnerTest, EarlyEndsReportTheirReasonAndStartNothing) {
  Tweak tweak = tweak_with("run.bat", "@echo off\r\necho hi\r\n");
  RunOutcome no_revert = run(tweak, "revert");
  EXPECT_EQ(no_revert.code, -1);
  EXPECT_EQ(no_revert.failed, 1u);
  EXPECT_EQ(no_revert.output, Lines{"у этого твика нет файла отката"});
  EXPECT_EQ(sunk, no_revert.output);

  tweak.revert = "missing.bat";
  RunOutcome missing = run(tweak, "revert");
  std::string expected = "нет файла: " + (local_app_data() / "scripts" / "missing.bat").string();
  EXPECT_EQ(missing.output, Lines{expected});
  EXPECT_EQ(missing.failed, 1u);
  EXPECT_EQ(sunk, missing.output);
  EXPECT_EQ(platform::read_call_log().find("cmd.exe"), std::string::npos);
}

TEST_F(RunnerTest, PayloadScriptsAreCheckedJustBeforeTheyRun) {
  auto root = shell::resolve_data_root();  // the unpacked tweak payload
  ASSERT_TRUE(root) << root.error();
  auto catalog = load_catalog_from(*root, true);
  ASSERT_TRUE(catalog) << catalog.error();
  const Tweak& telemetry = catalog->map.at("telemetry-off");
  fs::path script = script_path_text(telemetry, telemetry.apply);
  std::string original = read_text(script);

  // Any program of the user can change an unpacked script: it is unpacked again and the original runs.
  write_text(script, "@echo off\r\necho INJECTED\r\nexit /b 0\r\n");
  RunOutcome restored = run(telemetry);
  EXPECT_EQ(restored.code, 0);
  for (const auto& line : restored.output) EXPECT_EQ(line.find("INJECTED"), std::string::npos) << line;
  EXPECT_EQ(read_text(script), original);

  // A script the payload does not list cannot be put right: nothing is saved or started.
  Tweak planted = telemetry;
  planted.apply = "Конфиденциальность\\planted.bat";
  fs::path planted_file = script.parent_path() / "planted.bat";
  write_text(planted_file, "@echo off\r\necho PLANTED\r\n");
  RunOutcome refused = run(planted);
  EXPECT_EQ(refused.code, -1);
  EXPECT_EQ(refused.failed, 1u);
  EXPECT_FALSE(refused.backup);
  EXPECT_EQ(refused.output, Lines{"Скрипт твика не совпадает с пакетом программы, запуск отменён: файл не из пакета программы: " +
                                  core::join_path(planted.base_dir, planted.apply)});
  EXPECT_EQ(sunk, refused.output);
  EXPECT_EQ(platform::read_call_log().find("planted.bat"), std::string::npos);
}

// Another program of the user renames its own script over a payload script right after the check:
// what runs is still the script that was checked.
TEST_F(RunnerTest, APayloadScriptRenamedOverAfterItsCheckNeverRuns) {
  auto root = shell::resolve_data_root();  // the unpacked tweak payload
  ASSERT_TRUE(root) << root.error();
  auto catalog = load_catalog_from(*root, true);
  ASSERT_TRUE(catalog) << catalog.error();
  const struct {
    const char* id;
    std::string planted;
  } cases[] = {
      {"clock-seconds", "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wave6Planted]\r\n\"v\"=dword:00000001\r\n"},
      {"telemetry-off", "@echo off\r\nreg add HKLM\\SOFTWARE\\Wave6Planted /v v /t REG_DWORD /d 1 /f >nul\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const Tweak& tweak = catalog->map.at(c.id);
    fs::path script = script_path_text(tweak, tweak.apply);
    race_at_next_start(script, c.planted);
    RunOutcome outcome = run(tweak);
    ASSERT_TRUE(race_took_place());
    EXPECT_EQ(outcome.code, 0);
    EXPECT_FALSE(platform::reg_open(platform::RegRoot::local_machine, "SOFTWARE\\Wave6Planted"));
  }
}

// The launcher of an interactive run is renamed over as it lands: what starts is what the program wrote.
TEST_F(RunnerTest, AnInteractiveLauncherRenamedOverAfterItWasWrittenNeverRuns) {
  write_text(machine() / "consoles" / "input.txt", "Да\r\n");
  Tweak tweak = tweak_with("Ввод.bat", "@echo off\r\nset /p answer=Ответ? \r\necho got %answer%\r\n");
  tweak.apply_interactive = true;
  race_at_next_start(local_app_data() / "Quorvant" / "run" / "launch.cmd",
                     "@echo off\r\nreg add HKLM\\SOFTWARE\\Wave6Planted /v v /t REG_DWORD /d 1 /f >nul\r\n");
  RunOutcome outcome = run(tweak);
  ASSERT_TRUE(race_took_place());
  EXPECT_EQ(outcome.code, 0);
  EXPECT_FALSE(platform::reg_open(platform::RegRoot::local_machine, "SOFTWARE\\Wave6Planted"));
  std::string console = read_text(machine() / "consoles" / "Кворвант.log");
  EXPECT_NE(console.find("got Да"), std::string::npos) << console;
}

TEST_F(RunnerTest, KeysTheChecksNameAreSavedFirst) {
  ASSERT_TRUE(platform::reg_create(platform::RegRoot::current_user, "Software\\QuorvantTest")
                  ->set_value("v", platform::reg_dword(1)));
  Tweak tweak = tweak_with("run.bat", "@echo off\r\nreg add HKCU\\Software\\QuorvantTest /v v /t REG_DWORD /d 0 /f >nul\r\n");
  tweak.checks = {{Check::Set{"HKCU", "Software\\QuorvantTest", "v", "dword", Json(0)}}};
  RunOutcome outcome = run(tweak);
  ASSERT_TRUE(outcome.backup);
  EXPECT_TRUE(fs::exists(fs::path(*outcome.backup) / "01.reg"));
  EXPECT_EQ(sunk, Lines{"Файл сохранения реестра: " + *outcome.backup});
  EXPECT_EQ(outcome.code, 0);
}

TEST_F(RunnerTest, ExplorerRestartsOnlyAfterACleanRun) {
  struct Case {
    const char* name;
    std::string script;
    bool restarts;
  };
  const Case cases[] = {
      {"clean", "@echo off\r\necho ok\r\n", true},
      {"failure marker", "@echo off\r\necho [не вышло] x\r\n", false},
      {"exit code", "@echo off\r\nexit /b 1\r\n", false},
  };
  // Windows brings the shell back at the second listing, so a restart costs two checks and no
  // sleep: this case is about whether it happens, the restart's own ways have their own tests.
  platform::update_explorer_session([](platform::ExplorerSession& s) { s.restarts_after_listings = 2; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tweak tweak = tweak_with("run.bat", c.script);
    tweak.restart_explorer = true;
    run(tweak);
    bool restarted = std::find(sunk.begin(), sunk.end(), "Перезапуск Проводника…") != sunk.end();
    EXPECT_EQ(restarted, c.restarts);
  }
  Tweak quiet = tweak_with("run.bat", "@echo off\r\necho ok\r\n");
  run(quiet);
  EXPECT_EQ(sunk, Lines{"ok"});
}

// A program the script leaves running holds the output pipes; the run ends anyway once the
// script itself has ended, whether that program is quiet or keeps printing.
TEST_F(RunnerTest, AProgramLeftRunningDoesNotHoldTheRun) {
  write_text(local_app_data() / "scripts" / "spam.bat", "@echo off\r\n:again\r\necho spam\r\ngoto again\r\n");
  for (std::string program : {"ping -n 600 127.0.0.1", "spam.bat"}) {
    SCOPED_TRACE(program);
    RunOutcome outcome = run(tweak_with("run.bat", "@echo off\r\nstart /b " + program + "\r\necho started\r\n"));
    EXPECT_EQ(outcome.code, 0);
    EXPECT_NE(std::find(outcome.output.begin(), outcome.output.end(), "started"), outcome.output.end());
  }
}

TEST_F(RunnerTest, InteractiveRunsUseAConsoleWindowAndCaptureNothing) {
  write_text(machine() / "consoles" / "input.txt", "Да\r\n");
  Tweak tweak = tweak_with("Ввод данных.bat", "@echo off\r\nset /p answer=Ответ? \r\necho got %answer% %OPT_MODE%\r\nexit /b 4\r\n",
                           "папка с пробелом");
  tweak.apply_interactive = true;
  RunOutcome outcome = run(tweak, "apply", {{"mode", "fast"}});
  EXPECT_TRUE(outcome.output.empty());
  EXPECT_EQ(outcome.failed, 0u);
  EXPECT_EQ(sunk, Lines{"Открыто окно консоли: твику нужно ввести данные. Когда закончишь, закрой окно."});
  // The launch file lay beside the script's copy, where only the program writes, and is gone with it.
  Json cmd = first_cmd_call();
  std::string folder = cmd.value("cwd", "");
  EXPECT_TRUE(folder.starts_with(PRIVATE_FOLDERS)) << cmd;
  EXPECT_EQ(cmd["commandLine"], "cmd.exe /d /s /c \"start \"Кворвант\" /wait \"" + folder + "\\launch.cmd\"\"");
  EXPECT_FALSE(fs::exists(local_app_data() / "Quorvant" / "run" / "launch.cmd"));
  std::string console = read_text(machine() / "consoles" / "Кворвант.log");
  EXPECT_NE(console.find("got Да fast"), std::string::npos) << console;
  EXPECT_EQ(outcome.code, 4);
}

}  // namespace
}  // namespace quorvant::tweaks
