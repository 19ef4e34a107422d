/*
 * Drives applying, resetting and listing card settings against a simulated NVML whose state and
 * call log the fixture can write and read back. A request is first fitted to the card and the
 * program's own limits, then written to the card or, in dry mode, just recorded, and what was
 * applied is remembered for the info reply. Later tests race an apply against a reset or a
 * shutdown and check that neither a fan curve nor a manual fan is left behind. The records, flags
 * and curve job are shared by the whole process, so each test has to leave them cleared.
 */
#include "hardware/oc.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/json.h"
#include "hardware/exit_gate.h"
#include "hardware/gpu_fan_curve.h"
#include "hardware/hwmon.h"
#include "hardware/oc_apply.h"
#include "hardware/oc_state.h"
#include "hardware/shutdown.h"
#include "hw_fixture.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "shell/background.h"
#include "shell/command.h"
#include "shell/data_dir.h"

namespace quorvant::hardware {
namespace {

// The card most tests start from. Its offset ranges are wider than the program's limits, so a core
// offset of 400 is cut to 250 by the limit and not by the card, while the lowest fan duty of 30
// does come from fanRange.
Json card() {
  return Json::parse(R"({
    "name": "RTX", "temp": 60, "powerLimitMw": 200000, "powerDefaultMw": 200000, "powerMinMw": 100000, "powerMaxMw": 300000,
    "coreOffset": 0, "coreOffsetRange": [-1000, 1000], "memOffset": 0, "memOffsetRange": [-2000, 3000],
    "thresholds": {"4": 65, "5": 83, "6": 90}, "fans": [45], "fanRange": [30, 100]
  })");
}

// Settings that differ from the defaults in the core offset alone. The name does not hide the core
// namespace: lookup of a name before :: ignores functions, so core::to_compact still works.
OcSettings core(std::int32_t offset) {
  OcSettings s;
  s.core_offset = offset;
  return s;
}

class OcTest : public fixture::HardwareTest {
 protected:
  // The cards here are NVML's: the default machine's integrated Intel adapter is left out.
  void SetUp() override {
    HardwareTest::SetUp();
    ASSERT_TRUE(platform::reg_delete_tree(platform::RegRoot::local_machine,
                                          "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-08002be10318}\\0001"));
  }
  void TearDown() override {
    // The curve job is stopped and waited for before the records are cleared and the base fixture
    // is torn down, so it cannot run on into that cleanup or the next test.
    stop_gpu_fan_curve_and_wait();
    soft_oc_running = false;
    soft_oc_cancel = false;
    set_applied_settings(std::nullopt);
    set_dry_settings(std::nullopt);
    HardwareTest::TearDown();
  }
  // Counts the logged calls whose name begins with nvmlDeviceSet, each comparison adding 0 or 1.
  // Reads may be in the log as well, so its bare size would not show whether the card was written
  // to.
  int setter_calls() const {
    int n = 0;
    for (const auto& c : nvml_calls()) n += c["call"].get<std::string>().starts_with("nvmlDeviceSet");
    return n;
  }
};

TEST_F(OcTest, InfoListsTheCardsAndTheState) {
  // The second card is an empty object, so it has no reading to give.
  write_nvml({{"devices", {card(), Json::object()}}});
  write_text(shell::data_file_path("oc_profiles.json"),
             R"([{"name":"тихо","settings":{"coreOffset":-50,"memOffset":0,"powerPct":90}}])");
  Json info = oc_info_body();
  std::vector<std::string> keys;
  for (auto& [k, v] : info.items()) keys.push_back(k);
  // Comparing vectors checks the order of the keys as well as their presence.
  EXPECT_EQ(keys, (std::vector<std::string>{"gpus", "dry", "elevated", "profiles", "applied", "recovered", "softRunning", "limits"}));
  ASSERT_EQ(info["gpus"].size(), 2u);
  Json first = info["gpus"][0];
  // The first 77 characters are exactly the length of the expected text, which ends at the first
  // key inside "state". The rest of the state is checked field by field.
  EXPECT_EQ(core::to_compact(first).substr(0, 77), R"({"vendor":"nvidia","name":"RTX","supported":true,"note":null,"state":{"index")");
  EXPECT_EQ(first["state"]["coreOffsetRange"], Json::array({-1000, 1000}));
  // A card whose readings all fail is still listed.
  EXPECT_EQ(info["gpus"][1]["supported"], true);
  EXPECT_EQ(info["gpus"][1]["name"], "");
  EXPECT_EQ(info["gpus"][1]["state"]["index"], 1);
  EXPECT_EQ(info["dry"], false);
  EXPECT_EQ(info["profiles"][0]["name"], "тихо");
  // The stored profile names no fan, so this value was filled in while loading.
  EXPECT_EQ(info["profiles"][0]["settings"]["fan"], Json({{"mode", "auto"}}));
  EXPECT_TRUE(info["applied"].is_null());
  EXPECT_TRUE(info["recovered"].is_null());
  EXPECT_EQ(info["softRunning"], false);
  // The program's own bounds, the same for any card and narrower than the ranges card() reports.
  EXPECT_EQ(core::to_compact(info["limits"]), R"({"core":[-500,250],"mem":[-1000,1500]})");
}

TEST_F(OcTest, InfoWithoutNvmlListsNoNvidiaCard) {
  Json info = oc_info_body();
  EXPECT_EQ(info["gpus"], Json::array());
  EXPECT_EQ(info["profiles"], Json::array());
}

TEST_F(OcTest, DryModeOnlyRecords) {
  write_nvml({{"devices", {card()}}});
  hw_set_dry(true);
  // Both values are out of bounds so that fitting shows: 400 comes back as 250, the upper limit,
  // and a duty of 10 as 30, the card's lowest. Dry mode fits like real mode and skips just the
  // writes.
  OcSettings s = core(400);
  s.fan = FanFixed{10};
  auto fitted = oc_apply_body(0, s);
  ASSERT_TRUE(fitted) << fitted.error();
  EXPECT_EQ(fitted->core_offset, 250);
  EXPECT_EQ(fitted->fan, FanMode(FanFixed{30}));
  EXPECT_EQ(dry_settings(), fitted);
  EXPECT_EQ(applied_settings(), fitted);
  EXPECT_EQ(setter_calls(), 0);
  // No oc_factory.json may appear from a dry apply.
  EXPECT_FALSE(platform::path_exists(shell::data_file_path("oc_factory.json")));

  Json info = oc_info_body();
  EXPECT_EQ(info["dry"], true);
  // In dry mode the listed state shows the recorded offset in place of the card's own 0, while the
  // range still comes from the card.
  EXPECT_EQ(info["gpus"][0]["state"]["coreOffset"], 250);
  EXPECT_EQ(info["gpus"][0]["state"]["coreOffsetRange"], Json::array({-1000, 1000}));
  EXPECT_EQ(info["applied"]["coreOffset"], 250);

  // The factory settings are recorded too in dry mode.
  ASSERT_TRUE(oc_apply_body(0, OC_DEFAULTS));
  EXPECT_EQ(applied_settings(), OC_DEFAULTS);

  // A dry reset drops both records, after which the listed offset is the card's own 0 again.
  ASSERT_TRUE(oc_reset_body(0));
  EXPECT_FALSE(applied_settings());
  EXPECT_FALSE(dry_settings());
  EXPECT_EQ(oc_info_body()["gpus"][0]["state"]["coreOffset"], 0);
  EXPECT_EQ(setter_calls(), 0);
}

TEST_F(OcTest, RealModeAppliesAndRemembers) {
  write_nvml({{"devices", {card()}}});
  auto fitted = oc_apply_body(0, core(100));
  ASSERT_TRUE(fitted) << fitted.error();
  EXPECT_EQ(applied_settings(), fitted);
  EXPECT_EQ(read_nvml()["devices"][0]["coreOffset"], 100);

  // In real mode applying the factory settings counts as having nothing applied, so the record is
  // emptied. Dry mode keeps them as a record.
  ASSERT_TRUE(oc_apply_body(0, OC_DEFAULTS));
  EXPECT_FALSE(applied_settings());
}

TEST_F(OcTest, FailedApplyKeepsTheOldRecordButTheCardChanged) {
  // The power limit setter is made to answer 4, which NVML defines as missing permission.
  write_nvml({{"devices", {card()}}, {"errors", {{"nvmlDeviceSetPowerManagementLimit", 4}}}});
  set_applied_settings(core(10));
  OcSettings s = core(100);
  s.power_pct = 110;
  auto r = oc_apply_body(0, s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Лимит мощности: нужны права администратора (NVML_ERROR_NO_PERMISSION)");
  // The core offset goes to the card before the power limit, so it is already 100 when the second
  // write fails. It is not rolled back, and the record keeps the earlier 10 because it changes
  // only after a complete apply.
  EXPECT_EQ(applied_settings(), core(10));
  EXPECT_EQ(read_nvml()["devices"][0]["coreOffset"], 100);
}

TEST_F(OcTest, SoftSearchBlocksApplyButNotReset) {
  write_nvml({{"devices", {card()}}});
  // Only the flag is raised; no search really runs, so nothing here will lower it again.
  soft_oc_running = true;
  set_applied_settings(core(10));
  EXPECT_EQ(oc_apply_body(0, core(100)).error(), "Идёт мягкий разгон — дождись конца или останови его");
  EXPECT_EQ(applied_settings(), core(10));
  write_text(shell::data_file_path("oc_guard.json"), "{}");
  // Reset asks the search to stop and does not wait for it: the cancel flag goes up, the running
  // flag stays up, and the record and oc_guard.json are gone by the time it returns.
  ASSERT_TRUE(oc_reset_body(0));
  EXPECT_TRUE(soft_oc_cancel.load());
  EXPECT_TRUE(soft_oc_running.load());
  EXPECT_FALSE(applied_settings());
  EXPECT_FALSE(platform::path_exists(shell::data_file_path("oc_guard.json")));
  EXPECT_EQ(oc_info_body()["softRunning"], true);
}

TEST_F(OcTest, OnlyNvidiaPositionsCanBeTuned) {
  // No NVML machine was written, so both calls fail for want of a driver, before any position is
  // looked at.
  EXPECT_EQ(oc_apply_body(0, core(10)).error(), "нет драйвера NVIDIA");
  EXPECT_EQ(oc_reset_body(0).error(), "нет драйвера NVIDIA");
  hw_set_dry(true);
  EXPECT_TRUE(oc_reset_body(0));  // dry: nothing to write, so nothing to refuse
}

TEST_F(OcTest, PositionPastTheNvidiaCards) {
  write_nvml({{"devices", {card()}}});
  // With one card, position 1 is the first past the end. The driver is present, so the message
  // differs from the one for a missing driver.
  EXPECT_EQ(oc_apply_body(1, core(10)).error(), "Разгон доступен только для видеокарт NVIDIA");
  EXPECT_EQ(oc_reset_body(3).error(), "Разгон доступен только для видеокарт NVIDIA");
  EXPECT_EQ(setter_calls(), 0);
}

TEST_F(OcTest, ResetWritesTheDefaults) {
  Json d = card();
  d["coreOffset"] = 120;
  write_nvml({{"devices", {d}}});
  ASSERT_TRUE(oc_reset_body(0));
  EXPECT_EQ(read_nvml()["devices"][0]["coreOffset"], 0);
}

TEST_F(OcTest, DryModeWithoutTheDriverFitsToABlankCard) {
  hw_set_dry(true);
  // A blank card offers no range to fit into, so both offsets become 0, the power 100 and the
  // temperature limit null. The fan duty still has a floor, and 10 is raised to 30.
  Json settings = {{"coreOffset", 400}, {"memOffset", -300}, {"powerPct", 150}, {"tempLimit", 80},
                   {"fan", {{"mode", "fixed"}, {"pct", 10}}}};
  auto r = shell::invoke_command("oc_apply", {{"gpu", 0}, {"settings", settings}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(core::to_compact(*r),
            R"({"coreOffset":0,"memOffset":0,"powerPct":100,"tempLimit":null,"fan":{"mode":"fixed","pct":30}})");
  EXPECT_EQ(dry_settings(), applied_settings());
  EXPECT_TRUE(nvml_calls().empty() || setter_calls() == 0);
}

// When the card's range and the program's limits do not overlap, no offset satisfies both, so the
// apply is refused instead of clamped. The first case breaks both ranges and expects the core
// message, which shows that core is checked before memory.
TEST_F(OcTest, ACardWhoseOffsetRangeLiesOutsideTheLimitsIsRefused) {
  struct Case {
    const char* name;
    Json core_range;
    Json mem_range;
    std::string error;
  };
  const Case cases[] = {
      {"core and memory", {-1000, -600}, {-3000, -1200},
       "Смещение частоты ядра этой карты возможно только от -1000 до -600 МГц, а допустимо от -500 до 250 МГц — "
       "настройки не применены"},
      {"memory only", {-1000, 1000}, {1600, 3000},
       "Смещение частоты памяти этой карты возможно только от 1600 до 3000 МГц, а допустимо от -1000 до 1500 МГц — "
       "настройки не применены"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json d = card();
    // The current offset is set to the upper end of the range, so the simulated card starts in a
    // state it could really be in.
    d["coreOffset"] = c.core_range[1];
    d["coreOffsetRange"] = c.core_range;
    d["memOffset"] = c.mem_range[1];
    d["memOffsetRange"] = c.mem_range;
    write_nvml({{"devices", {d}}});
    // Even an offset of 0 is refused, and dry mode must give the same error as real mode.
    for (bool dry : {false, true}) {
      hw_set_dry(dry);
      EXPECT_EQ(oc_apply_body(0, core(0)), std::unexpected(c.error));
    }
    hw_set_dry(false);
    EXPECT_EQ(setter_calls(), 0);
    EXPECT_FALSE(applied_settings());
  }
}

// oc_apply on card 0 with a fan curve and no offsets.
shell::CommandResult apply_a_curve() {
  Json settings = {{"coreOffset", 0}, {"memOffset", 0}, {"powerPct", 100},
                   {"fan", {{"mode", "curve"}, {"points", {{40, 30}, {80, 100}}}}}};
  return shell::invoke_command("oc_apply", {{"gpu", 0}, {"settings", settings}});
}

TEST_F(OcTest, ResetRacingAnApplyLeavesNoCurveAndNothingApplied) {
  // With logReads the log also grows on reads, which lets the loop below see that the apply has
  // reached the card before it has written anything.
  write_nvml({{"logReads", true}, {"devices", {card()}}});
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    size_t reads_before = nvml_calls().size();
    auto apply = std::async(std::launch::async, apply_a_curve);
    // The reset is sent once the apply has begun to read the card.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (nvml_calls().size() == reads_before && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    EXPECT_EQ(shell::invoke_command("oc_reset", {{"gpu", 0}}), Json(nullptr));
    // Checked before apply.get(), because the result must hold as soon as the reset has answered,
    // even if the apply is still returning.
    EXPECT_FALSE(applied_settings());
    EXPECT_EQ(read_nvml()["devices"][0]["fanModes"], Json({{"0", "auto"}}));
    // Done before the reset could stop it, or stopped by it.
    auto applied = apply.get();
    if (!applied) {
      EXPECT_EQ(applied.error(), OC_CANCELLED);
    }
    EXPECT_TRUE(no_job_named("gpu-fan-curve"));
  }
}

// Sends a command without waiting; the reply arrives through the future.
std::future<shell::CommandResult> send(std::string_view name, Json args) {
  // The reply can arrive after this function has returned, so the callback shares ownership of the
  // promise. A promise is move-only; the shared pointer keeps the lambda copyable.
  auto promise = std::make_shared<std::promise<shell::CommandResult>>();
  auto reply = promise->get_future();
  shell::dispatch_command(name, std::move(args), [promise](shell::CommandResult r) { promise->set_value(std::move(r)); });
  return reply;
}

TEST_F(OcTest, AResetSentJustAfterAnApplyAlwaysWins) {
  write_nvml({{"devices", {card()}}});
  Json settings = {{"coreOffset", 50}, {"memOffset", 0}, {"powerPct", 100},
                   {"fan", {{"mode", "curve"}, {"points", {{40, 90}, {80, 100}}}}}};
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    auto apply = send("oc_apply", {{"gpu", 0}, {"settings", settings}});
    // The delay runs from 0 to 4 ms, eight rounds of each, so the reset meets the apply at
    // different stages, including before it has started.
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 5));
    auto reset = send("oc_reset", {{"gpu", 0}});
    ASSERT_EQ(reset.get(), Json(nullptr));
    // Once the reset has answered, the card is at its defaults and stays there: whatever the
    // apply still does writes nothing and starts no curve.
    auto at_defaults = [&] {
      Json device = read_nvml()["devices"][0];
      EXPECT_EQ(device["coreOffset"], 0);
      // fanModes is null as long as no fan has been written, which is the case when the reset
      // overtakes the apply.
      EXPECT_TRUE(device["fanModes"].is_null() || device["fanModes"] == Json({{"0", "auto"}})) << device["fanModes"];
      EXPECT_FALSE(applied_settings());
    };
    at_defaults();
    auto applied = apply.get();
    if (!applied) {
      EXPECT_EQ(applied.error(), OC_CANCELLED);
    }
    EXPECT_TRUE(no_job_named("gpu-fan-curve"));
    // The second look, after the apply has ended, would catch a write made between the two
    // replies.
    at_defaults();
  }
}

TEST_F(OcTest, QuitRacingAnApplyLeavesTheFansAutomatic) {
  write_nvml({{"logReads", true}, {"devices", {card()}}});
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    auto apply = std::async(std::launch::async, apply_a_curve);
    // Every other round gives the apply a chance to start first, so that both orders are likely to
    // occur.
    if (round % 2) std::this_thread::yield();
    shutdown_hardware();
    auto applied = apply.get();
    // Refused (at its start, or at its curve once the gate has closed), or done and handed back by
    // the step.
    if (!applied) {
      // Searched for as a part of the error, so the step that refused may put its own text around
      // it.
      EXPECT_NE(applied.error().find(HW_EXITING), std::string::npos) << applied.error();
    }
    EXPECT_TRUE(no_job_named("gpu-fan-curve"));
    Json modes = read_nvml()["devices"][0]["fanModes"];
    EXPECT_TRUE(modes.is_null() || modes == Json({{"0", "auto"}})) << modes;
    // Shutdown leaves the gate closed, and without this the next round and later tests would have
    // their applies refused.
    reopen_hw_work();
  }
}

TEST_F(OcTest, AFixedFanDutyIsHandedBackAtExitButTheClocksStay) {
  struct Case {
    const char* name;
    Json fan;
    Json modes_at_exit;
  };
  // Each case starts from a fixed duty of 35 and then applies the fan given here. Both end on
  // automatic, but the first is handed back at exit and the second by the apply itself.
  const Case cases[] = {
      {"fixed", {{"mode", "fixed"}, {"pct", 35}}, {{"0", "auto"}, {"1", "auto"}}},
      {"fixed, then auto", {{"mode", "auto"}}, {{"0", "auto"}, {"1", "auto"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json two_fans = card();
    // Two fans, so that handing back just the first one would be noticed.
    two_fans["fans"] = {45, 50};
    write_nvml({{"devices", {two_fans}}});
    (void)platform::remove_file((machine() / "nvml.log").string());
    Json settings = {{"coreOffset", 100}, {"memOffset", 0}, {"powerPct", 100}, {"fan", {{"mode", "fixed"}, {"pct", 35}}}};
    ASSERT_TRUE(shell::invoke_command("oc_apply", {{"gpu", 0}, {"settings", settings}}));
    EXPECT_EQ(read_nvml()["devices"][0]["fanModes"], Json({{"0", "manual"}, {"1", "manual"}}));
    settings["fan"] = c.fan;
    ASSERT_TRUE(shell::invoke_command("oc_apply", {{"gpu", 0}, {"settings", settings}}));
    // Marks where the exit begins in the log, since the apply in the second case may already have
    // set fans to automatic.
    size_t calls_before_exit = nvml_calls().size();
    shutdown_hardware();
    Json device = read_nvml()["devices"][0];
    EXPECT_EQ(device["fanModes"], c.modes_at_exit);
    // The exit hands back the fans alone: the core offset of 100 outlives it.
    EXPECT_EQ(device["coreOffset"], 100);
    // Fans already on automatic are not written again.
    int defaults_at_exit = 0;
    auto calls = nvml_calls();
    for (size_t i = calls_before_exit; i < calls.size(); ++i)
      defaults_at_exit += calls[i]["call"] == "nvmlDeviceSetDefaultFanSpeed_v2";
    // One call for each of the two fans in the fixed case, none when the apply had already made
    // them automatic.
    EXPECT_EQ(defaults_at_exit, c.fan["mode"] == "fixed" ? 2 : 0);
    reopen_hw_work();
  }
}

TEST_F(OcTest, CommandsReplyTheFittedSettings) {
  write_nvml({{"devices", {card()}}});
  // The reply carries the fitted values, not the requested ones: 400 comes back as 250, and a
  // curve without points as an automatic fan.
  Json settings = {{"coreOffset", 400}, {"memOffset", 0}, {"powerPct", 100}, {"fan", {{"mode", "curve"}, {"points", Json::array()}}}};
  auto r = shell::invoke_command("oc_apply", {{"gpu", 0}, {"settings", settings}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(core::to_compact(*r), R"({"coreOffset":250,"memOffset":0,"powerPct":100,"tempLimit":null,"fan":{"mode":"auto"}})");

  // Arguments are read before the command runs, so a missing field is reported under the
  // argument's name and the first missing key.
  auto bad = shell::invoke_command("oc_apply", {{"gpu", 0}, {"settings", {{"coreOffset", 1}}}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid args `settings` for command `oc_apply`: missing field `memOffset`");
  EXPECT_EQ(shell::invoke_command("oc_reset", {{"gpu", 0}}), Json(nullptr));
  auto info = shell::invoke_command("oc_info", Json::object());
  ASSERT_TRUE(info);
  EXPECT_EQ((*info)["gpus"].size(), 1u);
}

}  // namespace
}  // namespace quorvant::hardware
