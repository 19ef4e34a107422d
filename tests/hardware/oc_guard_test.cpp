/*
 * Checks what oc_guard_check does at start-up to undo what an earlier run left on the card. Two
 * files carry that knowledge across a crash: the guard file, which names the overclocking step
 * under way, and the fan record, which lists cards with fans under manual control. Both hold the
 * boot time, and comparing it with the present one decides whether the message blames the program
 * or a restart of the PC. Most cases write these files by hand; two tests start this same
 * executable as a child, kill it and run the guard on what is left.
 */
#include "hardware/oc_guard.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "core/command_line.h"
#include "gpu_tool_fixture.h"
#include "hardware/commands.h"
#include "hardware/gpu_fan_record.h"
#include "hardware/hwmon.h"
#include "hardware/nvml.h"
#include "hardware/oc.h"
#include "hardware/oc_guard_file.h"
#include "hardware/oc_state.h"
#include "platform/boot_time.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "shell/background.h"
#include "shell/command.h"
#include "shell/data_dir.h"
#include "support/eventually.h"

namespace quorvant::hardware {
namespace {

using namespace std::chrono_literals;
using quorvant::testing::eventually;

// The same number is written out inside the JSON texts of the cases below, so the two must change
// together.
constexpr std::uint64_t BOOT = 1'700'000'000;

Json card_at(std::int32_t core) {
  return Json{{"name", "NVIDIA GeForce RTX 3060"}, {"coreOffset", core}, {"coreOffsetRange", {-200, 200}},
              {"memOffset", 0}, {"memOffsetRange", {-500, 1000}}};
}

// The default step text is the one quoted in the expected messages.
std::string guard_json(std::uint64_t boot, const std::string& step = "core +45/+0 МГц", bool testing = true) {
  return core::to_pretty(Json{{"testing", testing}, {"boot", boot}, {"step", step}});
}

class OcGuardTest : public fixture::GpuToolTest {
 protected:
  void SetUp() override {
    GpuToolTest::SetUp();
    // The first function gives the present time and the second the time since boot, so the boot
    // time works out as BOOT + 5000 - 5000 = BOOT in any test that keeps this clock.
    platform::set_boot_clock({[] { return BOOT + 5000; }, [] { return std::uint64_t{5000}; }});
    write_scenario({{"hardware", sample_hardware()}});
  }
  void TearDown() override {
    platform::set_boot_clock({});
    GpuToolTest::TearDown();
  }
  std::string guard_path() const { return shell::data_file_path(OC_GUARD_FILE); }
  // The arguments of each netsh call, the program name dropped.
  static std::vector<std::vector<std::string>> netsh_calls() { return quorvant::testing::tool_calls("netsh.exe"); }
  // The simulated driver writes changed offsets back to its scenario, so this shows what the card
  // ended up with.
  std::vector<int> core_offsets() const {
    std::vector<int> out;
    Json nvml = read_nvml();
    for (const Json& d : nvml["devices"]) out.push_back(d["coreOffset"]);
    return out;
  }
};

TEST_F(OcGuardTest, InterruptedStepsAreUndoneAsTheFileSays) {
  // The two messages differ only in the cause. Boot times up to 120 seconds apart count as the
  // same boot, and the gap is measured in both directions.
  const std::string closed = "Quorvant закрылась во время мягкого разгона (шаг: core +45/+0 МГц). Настройки видеокарты возвращены к заводским.";
  const std::string restarted = "ПК перезагрузился во время мягкого разгона (шаг: core +45/+0 МГц). Настройки видеокарты возвращены к заводским.";
  // A file that isn't marked as testing is deleted quietly, while one that can't be read in full
  // is left in place and the card isn't touched. With no NVIDIA library, or in dry mode, the
  // offsets stay at 45, yet the file is removed and the message is still given.
  struct Case {
    const char* what;
    std::optional<std::string> file;
    Json nvml;
    bool dry;
    bool file_stays;
    std::optional<std::string> message;
    std::vector<int> cores_after;
  } cases[] = {
      {"no file", std::nullopt, {{"devices", {card_at(45)}}}, false, false, std::nullopt, {45}},
      {"not testing", guard_json(BOOT, "core +45/+0 МГц", false), {{"devices", {card_at(45)}}}, false, false, std::nullopt, {45}},
      {"not JSON", "{testing", {{"devices", {card_at(45)}}}, false, true, std::nullopt, {45}},
      {"no step", core::to_pretty(Json{{"testing", true}, {"boot", BOOT}}), {{"devices", {card_at(45)}}}, false, true, std::nullopt, {45}},
      {"120 s apart", guard_json(BOOT - 120), {{"devices", {card_at(45)}}}, false, false, closed, {0}},
      {"121 s apart", guard_json(BOOT - 121), {{"devices", {card_at(45)}}}, false, false, restarted, {0}},
      {"boot later than now", guard_json(BOOT + 121), {{"devices", {card_at(45)}}}, false, false, restarted, {0}},
      {"the array form", R"([true, 1700000000, "core +45/+0 МГц"])", {{"devices", {card_at(45)}}}, false, false, closed, {0}},
      {"two cards", guard_json(BOOT), {{"devices", {card_at(45), card_at(-30)}}}, false, false, closed, {0, 0}},
      {"no NVIDIA library", guard_json(BOOT), {{"init", 9}, {"devices", {card_at(45)}}}, false, false, closed, {45}},
      {"dry mode", guard_json(BOOT), {{"devices", {card_at(45)}}}, true, false, closed, {45}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_nvml(c.nvml);
    // The result of opening the library is kept for the life of the process. Without this, the row
    // whose initialisation fails would go on using the library opened by the rows before it.
    forget_nvml_library();
    hw_set_dry(c.dry);
    std::filesystem::remove(guard_path());
    if (c.file) write_text(guard_path(), *c.file);
    // The message outlives a check, so an earlier row's text would otherwise show up in rows that
    // expect none.
    set_recovered_message("");

    oc_guard_check();

    EXPECT_EQ(platform::path_exists(guard_path()), c.file_stays);
    EXPECT_EQ(recovered_message(), c.message.value_or(""));
    EXPECT_EQ(core_offsets(), c.cores_after);
  }
}

TEST_F(OcGuardTest, FirewallRulesAreClearedOnlyWhenElevated) {
  using Args = std::vector<std::string>;
  for (bool elevated : {true, false}) {
    SCOPED_TRACE(elevated);
    set_machine_setting("elevated", elevated);
    // The elevated round comes first and logs two netsh calls, which would be counted in the
    // second round if the log stayed.
    std::filesystem::remove(machine() / "calls.log");
    oc_guard_check();
    auto expected = elevated ? std::vector<Args>{{"advfirewall", "firewall", "delete", "rule", "name=Quorvant maintenance"},
                                                 {"advfirewall", "firewall", "delete", "rule", "name=Quorvant maintenance (helper)"}}
                             : std::vector<Args>{};
    EXPECT_EQ(netsh_calls(), expected);
  }
}

TEST_F(OcGuardTest, FanControlIsRestartedWhenItsSettingsEnableIt) {
  // Disabled goes first, because a job started by the enabled round could still be listed as
  // running.
  for (bool enabled : {false, true}) {
    SCOPED_TRACE(enabled);
    write_text(shell::data_file_path("fans.json"),
               core::to_pretty(Json{{"profiles", {{{"name", "P"}, {"fans", {{"/lpc/chip0/control/1", {{"mode", "fixed"}, {"pct", 50}}}}}}}},
                              {"active", "P"},
                              {"enabled", enabled}}));
    oc_guard_check();
    auto jobs = shell::running_background_jobs();
    EXPECT_EQ(std::find(jobs.begin(), jobs.end(), "fan-control") != jobs.end(), enabled);
  }
}

// The child of the test below: a search on the simulated card whose load test never ends, in a
// process of its own (run only through that test).
TEST(SoftOcChild, DISABLED_SearchesUntilKilled) {
  // A plain TEST in a new process has no fixture behind it, so it sets up the paths and registers
  // the commands itself before it can invoke one.
  shell::resolve_start_up_paths();
  register_hardware_commands();
  ASSERT_TRUE(shell::invoke_command("oc_soft_start", Json{{"gpu", 0}}));
  for (;;) std::this_thread::sleep_for(1h);
}

TEST_F(OcGuardTest, ProgramKilledDuringAStepIsUndoneAtTheNextStart) {
  // The child is a separate process and records the real boot time. Against the fixed clock of
  // SetUp, even the round without a restart would look like one.
  platform::set_boot_clock({});
  for (bool reboot : {false, true}) {
    SCOPED_TRACE(reboot ? "the PC restarted" : "the program was killed");
    forget_gpu_fan_holds();  // as a new process: the fans this one claimed go with it
    write_nvml({{"devices", {card_at(0)}}});
    // The hanging load test keeps the search inside its first step, so the kill can't land between
    // steps.
    write_tester({{"adapters", {{{"index", 0}, {"name", "NVIDIA GeForce RTX 3060"}, {"kind", "discrete"}, {"vramGb", 12.0}}}},
                  {"fault", "hang"}});
    // The child is this same test program, started with a filter for one test. That test is
    // disabled in normal runs, hence the extra flag.
    auto self = platform::current_exe_path();
    ASSERT_TRUE(self);
    auto spawned = platform::spawn({*self, core::build_command_line({*self, "--gtest_also_run_disabled_tests",
                                                                     "--gtest_filter=SoftOcChild.DISABLED_SearchesUntilKilled"})
                                               .value(),
                                    {}});
    ASSERT_TRUE(spawned) << spawned.error();
    fixture::OwnedChild child(std::move(*spawned));
    // The step's offsets reached the card: the child is in the middle of its first step.
    ASSERT_TRUE(eventually([&] { return core_offsets() == std::vector<int>{15}; }, "the step's offsets on the card"));
    // Killed only after the offset of 15 is on the card. Nothing in the child gets to clean up, so
    // the guard file must already be there.
    child.process.kill_tree();
    (void)child.process.wait();
    ASSERT_TRUE(platform::path_exists(guard_path()));
    if (reboot) {
      // A restart is imitated by moving the recorded boot an hour back, far beyond the 120 seconds
      // that still count as the same boot.
      auto guard = read_oc_guard_file();
      ASSERT_TRUE(guard);
      guard->boot -= 3600;  // well past the limit: two readings of one boot may differ by a second
      ASSERT_TRUE(write_oc_guard_file(*guard));
    }

    oc_guard_check();  // what the installed edition's start runs

    EXPECT_EQ(core_offsets(), std::vector<int>{0});
    EXPECT_FALSE(platform::path_exists(guard_path()));
    EXPECT_EQ(oc_info_body()["recovered"],
              std::string(reboot ? "ПК перезагрузился" : "Quorvant закрылась") +
                  " во время мягкого разгона (шаг: core +15/+0 МГц). Настройки видеокарты возвращены к заводским.");
  }
}

// The child of the test below: applies the fan mode of QUORVANT_TEST_GPU_FAN to card 0 through the
// dispatcher and waits to be killed (run only through that test).
TEST(GpuFanChild, DISABLED_DrivesTheFansUntilKilled) {
  shell::resolve_start_up_paths();
  register_hardware_commands();
  // Without the variable this parses "null", so the fan entry becomes a JSON null and the parse
  // itself doesn't fail.
  Json fan = Json::parse(platform::get_env("QUORVANT_TEST_GPU_FAN").value_or("null"));
  Json settings = {{"coreOffset", 0}, {"memOffset", 0}, {"powerPct", 100}, {"fan", fan}};
  auto applied = shell::invoke_command("oc_apply", Json{{"gpu", 0}, {"settings", settings}});
  ASSERT_TRUE(applied) << applied.error();
  for (;;) std::this_thread::sleep_for(1h);
}

TEST_F(OcGuardTest, GpuFansLeftManualByAKilledProgramGoBackToAutomaticFirstAtTheNextStart) {
  // As in the test above, the child records the real boot time, so this process has to use the
  // real clock too.
  platform::set_boot_clock({});
  const std::string notice =
      "Quorvant закрылась, когда вентиляторы видеокарты работали в ручном режиме. Вентиляторы возвращены в автоматический режим.";
  const std::string record = gpu_fan_record().string();
  // The curve has a duty of 62 at both of its points, so the expected value doesn't depend on the
  // temperature.
  struct Case {
    const char* what;
    Json fan;
    int duty;
    bool apply_first;  // the next start's first act is an apply, before the guard has run
  } cases[] = {
      {"fixed", {{"mode", "fixed"}, {"pct", 35}}, 35, false},
      {"curve", {{"mode", "curve"}, {"points", {{40, 62}, {90, 62}}}}, 62, false},
      {"fixed, then an apply first", {{"mode", "fixed"}, {"pct", 35}}, 35, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forget_gpu_fan_holds();  // as a new process
    set_recovered_message("");
    (void)platform::remove_file((machine() / "nvml.log").string());
    // For each fan speed call, the simulated driver also logs the text of the watched file at that
    // moment. This is how the test sees whether the record was written before the duty was set.
    write_nvml({{"watchFile", record},
                {"devices", {{{"name", "RTX"}, {"temp", 60}, {"fans", {45, 45}}, {"fanRange", {30, 100}}}}}});
    auto self = platform::current_exe_path();
    ASSERT_TRUE(self);
    platform::ChildCommand command{*self,
                                   core::build_command_line({*self, "--gtest_also_run_disabled_tests",
                                                             "--gtest_filter=GpuFanChild.DISABLED_DrivesTheFansUntilKilled"})
                                       .value(),
                                   {}};
    command.options.env = {{"QUORVANT_TEST_GPU_FAN", c.fan.dump()}};
    auto spawned = platform::spawn(command);
    ASSERT_TRUE(spawned) << spawned.error();
    fixture::OwnedChild child(std::move(*spawned));
    // Waits for the duty and the manual mode on both fans, so the kill can't come when only the
    // first has been set.
    auto driven = [&] {
      Json device = read_nvml()["devices"][0];
      return device["fans"] == Json({c.duty, c.duty}) && device["fanModes"] == Json({{"0", "manual"}, {"1", "manual"}});
    };
    ASSERT_TRUE(eventually(driven, "the fans at the child's duty"));
    child.process.kill_tree();  // SIGKILL: nothing of the program's exit runs
    (void)child.process.wait();
    // Every duty reached the card with the card on record.
    for (const Json& call : nvml_calls()) {
      // The record has to name the card before a duty is sent. In the opposite order, a kill
      // between the two would leave the fans in manual mode with nothing to tell the next start.
      if (call["call"] != "nvmlDeviceSetFanSpeed_v2") continue;
      ASSERT_TRUE(call["watched"].is_string()) << call;
      EXPECT_EQ(Json::parse(call["watched"].get<std::string>())["cards"], Json::array({0})) << call;
    }
    // Marks the end of the child's calls in the shared log, so that only those made by this
    // process are compared below.
    size_t before = nvml_calls().size();

    if (c.apply_first) {
      // The apply has to deal with the dead program's record before it claims the fans. They go
      // back to automatic first and only then take the new 50, and the guard that follows adds no
      // setter calls. The notice about the earlier run must still be shown.
      Json settings = {{"coreOffset", 0}, {"memOffset", 0}, {"powerPct", 100}, {"fan", {{"mode", "fixed"}, {"pct", 50}}}};
      ASSERT_TRUE(shell::invoke_command("oc_apply", Json{{"gpu", 0}, {"settings", settings}}));
    }
    oc_guard_check();  // what the installed edition's start runs

    std::vector<std::string> setters;
    auto calls = nvml_calls();
    for (size_t i = before; i < calls.size(); ++i)
      if (calls[i]["call"].get<std::string>().starts_with("nvmlDeviceSet"))
        setters.push_back(calls[i]["call"].get<std::string>() + " " + calls[i]["args"].dump());
    std::vector<std::string> expected = {"nvmlDeviceSetDefaultFanSpeed_v2 [0]", "nvmlDeviceSetDefaultFanSpeed_v2 [1]"};
    if (c.apply_first) {
      expected.push_back("nvmlDeviceSetFanSpeed_v2 [0,50]");
      expected.push_back("nvmlDeviceSetFanSpeed_v2 [1,50]");
    }
    EXPECT_EQ(setters, expected);
    EXPECT_EQ(oc_info_body()["recovered"], notice);
    if (!c.apply_first) {
      EXPECT_EQ(read_nvml()["devices"][0]["fanModes"], Json({{"0", "auto"}, {"1", "auto"}}));
      EXPECT_FALSE(platform::path_exists(record));
    }
    // This run's own duty is on record, and a second guard leaves it alone.
    EXPECT_EQ(platform::path_exists(record), c.apply_first);
    // After an apply the record belongs to this running process, and without one it is already
    // gone. In both cases a second check must make no NVML call at all.
    oc_guard_check();
    EXPECT_EQ(nvml_calls().size(), calls.size());
    // Gives up the fixed duty held by this process, which also removes its record before the next
    // case starts.
    hand_back_fixed_fans();
    EXPECT_FALSE(platform::path_exists(record));
  }
}

TEST_F(OcGuardTest, ARecordOfManualGpuFansIsHandedBackAsItReads) {
  Json card = {{"name", "RTX"}, {"temp", 60}, {"fans", {45}}, {"fanRange", {30, 100}}};
  Json named_card = card;
  named_card["uuid"] = "GPU-b";
  // A UUID in the record picks the card even when the index points elsewhere: "GPU-b" is the
  // second card, so card 1 is handed back although the record lists 0. The index counts when the
  // record or the driver has no UUIDs. A record that can't be parsed hands back both cards, since
  // it can't say which one was meant.
  struct Case {
    const char* what;
    std::string text;
    // In dry mode the record is kept and no message appears, unlike the guard file of an
    // interrupted step, which is removed and reported even then.
    bool dry;
    std::vector<int> handed_back;  // cards whose fans went back to automatic
    bool record_stays;
    std::string message;
    bool uuids = false;  // the driver gives the cards UUIDs
  } cases[] = {
      {"the second card", R"({"boot": 1700000000, "cards": [1]})", false, {1}, false,
       "Quorvant закрылась, когда вентиляторы видеокарты работали в ручном режиме. Вентиляторы возвращены в автоматический режим."},
      {"after a restart", R"({"boot": 1600000000, "cards": [0, 1]})", false, {0, 1}, false,
       "ПК перезагрузился, когда вентиляторы видеокарты работали в ручном режиме. Вентиляторы возвращены в автоматический режим."},
      {"unreadable: every card", "{\"cards\": [1", false, {0, 1}, false,
       "Quorvant закрылась, когда вентиляторы видеокарты работали в ручном режиме. Вентиляторы возвращены в автоматический режим."},
      {"dry mode: kept for a later start", R"({"boot": 1700000000, "cards": [0]})", true, {}, true, ""},
      {"no UUIDs in the record: by index", R"({"boot": 1700000000, "cards": [1]})", false, {1}, false,
       "Quorvant закрылась, когда вентиляторы видеокарты работали в ручном режиме. Вентиляторы возвращены в автоматический режим.",
       true},
      {"a UUID in the record: that card", R"({"boot": 1700000000, "cards": [0], "uuids": ["GPU-b"]})", false, {1}, false,
       "Quorvant закрылась, когда вентиляторы видеокарты работали в ручном режиме. Вентиляторы возвращены в автоматический режим.",
       true},
      {"a UUID, but the driver gives none: by index", R"({"boot": 1700000000, "cards": [0], "uuids": ["GPU-b"]})", false, {0},
       false, "Quorvant закрылась, когда вентиляторы видеокарты работали в ручном режиме. Вентиляторы возвращены в автоматический режим."},
  };
  // Where the record lies: beside the machine's claim on the fans, or in the user's data folder,
  // where older versions kept it.
  for (bool per_user : {false, true}) {
    const std::filesystem::path record = per_user ? per_user_gpu_fan_record() : gpu_fan_record();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (per_user ? ", in the user's data folder" : ""));
      // Drops claims on the fans made earlier in this process, so the record is treated as one
      // left by another run.
      forget_gpu_fan_holds();
      set_recovered_message("");
      hw_set_dry(c.dry);
      Json first = card;
      if (c.uuids) first["uuid"] = "GPU-a";
      write_nvml({{"devices", {first, c.uuids ? named_card : card}}});
      write_text(record, c.text);

      oc_guard_check();

      std::vector<int> handed_back;
      Json devices = read_nvml()["devices"];
      // The scenario starts without "fanModes", so an automatic mode here proves that the guard
      // really set it on that card.
      for (int i = 0; i < 2; ++i)
        if (devices[i]["fanModes"] == Json({{"0", "auto"}})) handed_back.push_back(i);
      EXPECT_EQ(handed_back, c.handed_back);
      EXPECT_EQ(std::filesystem::exists(record), c.record_stays);
      EXPECT_EQ(recovered_message().value_or(""), c.message);
      // The dry row leaves its record behind on purpose. Removed here, it can't be picked up by
      // the next row or by the round that uses the other folder.
      std::filesystem::remove_all(record);
    }
  }
}

}  // namespace
}  // namespace quorvant::hardware
