// The record of GPU fans at a manual duty goes only once every fan of the card is automatic again:
// a refused hand-back, a driver not ready, a card the driver does not list and a record that cannot
// be read all leave it (or act on it) for the next try, and nothing says fans were returned before
// they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "core/command_line.h"
#include "core/json.h"
#include "hardware/commands.h"
#include "hardware/exit_gate.h"
#include "hardware/gpu_fan_record.h"
#include "hardware/hwmon.h"
#include "hardware/nvml.h"
#include "hardware/oc.h"
#include "hardware/oc_guard.h"
#include "hardware/oc_state.h"
#include "hardware/shutdown.h"
#include "hardware/timing.h"
#include "platform/boot_time.h"
#include "hw_fixture.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "shell/command.h"
#include "shell/background.h"
#include "shell/data_dir.h"

namespace quorvant::hardware {
namespace {

using namespace std::chrono_literals;
using quorvant::testing::eventually;

const Json TWO_FAN_CARD = {{"name", "RTX"}, {"temp", 60}, {"fans", {45, 45}}, {"fanRange", {30, 100}}};
const Json BOTH_FANS_MANUAL = {{"0", "manual"}, {"1", "manual"}};
const Json BOTH_FANS_AUTO = {{"0", "auto"}, {"1", "auto"}};
const std::string FANS_RETURNED =
    "Quorvant закрылась, когда вентиляторы видеокарты работали в ручном режиме. Вентиляторы возвращены в автоматический режим.";

Json gpu_fixed_at(int pct) {
  return {{"gpu", 0}, {"settings", {{"coreOffset", 0}, {"memOffset", 0}, {"powerPct", 100}, {"fan", {{"mode", "fixed"}, {"pct", pct}}}}}};
}

class GpuFanRecordTest : public fixture::HardwareTest {
 protected:
  static std::string record() { return gpu_fan_record().string(); }
  static void retry_every(std::chrono::milliseconds interval) {
    HwTiming t = hw_timing();
    t.hand_back_retry = interval;
    set_hw_timing(t);
  }
  Json fan_modes(int card = 0) const { return read_nvml()["devices"][card]["fanModes"]; }
  // Runs a copy of the program that applies a fixed 35 % to card 0 (GpuFanRecordChild below) and
  // kills it once the duty is on the card: nothing of its exit runs.
  ::testing::AssertionResult kill_a_copy_with_a_fixed_duty() const {
    auto self = platform::current_exe_path();
    if (!self) return ::testing::AssertionFailure() << self.error();
    auto spawned = platform::spawn({*self,
                                    core::build_command_line({*self, "--gtest_also_run_disabled_tests",
                                                              "--gtest_filter=GpuFanRecordChild.DISABLED_HoldsAFixedDutyUntilKilled"})
                                        .value(),
                                    {}});
    if (!spawned) return ::testing::AssertionFailure() << spawned.error();
    fixture::OwnedChild child(std::move(*spawned));
    auto driven = eventually([&] { return fan_modes() == BOTH_FANS_MANUAL; }, "the copy's duty on card 0");
    child.process.kill_tree();
    (void)child.process.wait();
    return driven;
  }
  // Runs `change` on the simulated library's state.
  template <class Change>
  void edit_nvml(Change change) {
    Json state = read_nvml();
    change(state);
    write_nvml(state);
  }
};

TEST_F(GpuFanRecordTest, AResetThatCouldNotHandTheFansBackKeepsTheRecordForTheNextTry) {
  struct Fault {
    const char* what;
    const char* key;  // in the card's state
    Json value;
    std::string error;
  } faults[] = {
      {"a fan refused", "fanSetErrors", {{"1", 4}}, "Авто-режим вентилятора: нужны права администратора (NVML_ERROR_NO_PERMISSION)"},
      {"the fan count unread", "errors", {{"nvmlDeviceGetNumFans", 15}}, "Авто-режим вентилятора: ошибка NVML 15"},
  };
  enum class Next { retry_while_running, exit, next_start };
  for (const Fault& f : faults) {
    for (Next next : {Next::retry_while_running, Next::exit, Next::next_start}) {
      SCOPED_TRACE(std::string(f.what) + ", then " +
                   (next == Next::exit ? "the exit" : next == Next::next_start ? "the next start" : "a retry"));
      forget_gpu_fan_holds();
      reopen_hw_work();
      set_recovered_message("");
      retry_every(next == Next::retry_while_running ? 20ms : 1h);
      write_nvml({{"devices", {TWO_FAN_CARD}}});
      ASSERT_TRUE(shell::invoke_command("oc_apply", gpu_fixed_at(35)));
      edit_nvml([&](Json& s) { s["devices"][0][f.key] = f.value; });

      auto reset = shell::invoke_command("oc_reset", {{"gpu", 0}});
      ASSERT_FALSE(reset);
      EXPECT_EQ(reset.error(), f.error);
      EXPECT_TRUE(platform::path_exists(record()));
      EXPECT_NE(fan_modes(), BOTH_FANS_AUTO);

      edit_nvml([&](Json& s) { s["devices"][0].erase(f.key); });  // the failure passes
      if (next == Next::exit) shutdown_hardware();
      if (next == Next::next_start) {
        forget_gpu_fan_holds();  // a new process
        oc_guard_check();
        EXPECT_EQ(recovered_message(), FANS_RETURNED);
      }
      EXPECT_TRUE(eventually([&] { return fan_modes() == BOTH_FANS_AUTO && !platform::path_exists(record()); },
                             "the fans automatic and the record gone"));
      shell::stop_all_background();
    }
  }
}

// The child of the test below: applies a fixed 35 % to card 0 through the dispatcher and waits to be
// killed (run only through that test).
TEST(GpuFanRecordChild, DISABLED_HoldsAFixedDutyUntilKilled) {
  shell::resolve_start_up_paths();
  register_hardware_commands();
  auto applied = shell::invoke_command("oc_apply", gpu_fixed_at(35));
  ASSERT_TRUE(applied) << applied.error();
  for (;;) std::this_thread::sleep_for(1h);
}

TEST_F(GpuFanRecordTest, ADriverNotReadyAtTheNextStartIsTriedAgainUntilTheFansAreBack) {
  struct Case {
    const char* what;
    std::function<void(Json&)> unready;
  } cases[] = {
      {"nvmlInit_v2 fails", [](Json& s) { s["init"] = 3; }},
      {"the device count fails", [](Json& s) { s["errors"] = {{"nvmlDeviceGetCount_v2", 3}}; }},
      {"the card is not listed", [](Json& s) { s["devices"] = Json::array(); }},
  };
  retry_every(20ms);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forget_gpu_fan_holds();
    set_recovered_message("");
    write_nvml({{"devices", {TWO_FAN_CARD}}});
    ASSERT_TRUE(kill_a_copy_with_a_fixed_duty());
    const Json driven = read_nvml();
    Json unready = driven;
    c.unready(unready);
    write_nvml(unready);
    forget_nvml_library();  // what the new process finds

    oc_guard_check();

    EXPECT_TRUE(platform::path_exists(record()));
    auto notice = recovered_message().value_or("");
    EXPECT_EQ(notice.find("Вентиляторы возвращены"), std::string::npos) << notice;
    EXPECT_NE(notice.find("пока не удалось"), std::string::npos) << notice;
    EXPECT_EQ(driven["devices"][0]["fanModes"], BOTH_FANS_MANUAL);

    write_nvml(driven);  // the driver is ready now
    EXPECT_TRUE(eventually([&] { return fan_modes() == BOTH_FANS_AUTO && !platform::path_exists(record()); },
                           "the fans automatic and the record gone while the program runs"));
    EXPECT_TRUE(eventually([&] { return recovered_message() == FANS_RETURNED; }, "the notice that they were returned"));
    shell::stop_all_background();
  }
}

// The card a killed copy left manual is the card handed back, however the driver lists the cards
// at the next start: the record names it by the UUID the driver keeps for it.
TEST_F(GpuFanRecordTest, TheCardHandedBackIsTheCardThatWasLeftWhateverOrderTheDriverListsThemIn) {
  Json left = TWO_FAN_CARD;  // card 0 of the killed copy
  left["name"] = "left";
  left["uuid"] = "GPU-11111111-aaaa";
  Json other = TWO_FAN_CARD;
  other["name"] = "other";
  other["uuid"] = "GPU-22222222-bbbb";
  struct Case {
    const char* what;
    Json at_start;        // the cards as the driver lists them at the next start
    Json later;           // and later while the program runs (null: no change)
  } cases[] = {
      {"listed the other way round", {other, left}, nullptr},
      {"gone from the list, then back at another place", {other}, {other, left}},
      {"gone from the list, then back at its place", Json::array(), {left, other}},
  };
  retry_every(20ms);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forget_gpu_fan_holds();
    set_recovered_message("");
    write_nvml({{"devices", {left, other}}});
    ASSERT_TRUE(kill_a_copy_with_a_fixed_duty());
    const Json left_manual = read_nvml()["devices"][0];
    // The fans of each card by name: "auto", "manual" or "untouched".
    auto fans_of = [&](const std::string& name) -> std::string {
      const Json devices = read_nvml()["devices"];
      for (const Json& d : devices)
        if (d["name"] == name) return !d.contains("fanModes") ? "untouched" : d["fanModes"] == BOTH_FANS_AUTO ? "auto" : "manual";
      return "not listed";
    };
    auto list = [&](Json cards) {
      for (Json& card : cards)
        if (card["name"] == "left") card = left_manual;
      write_nvml({{"devices", cards}});
    };
    list(c.at_start);
    forget_nvml_library();  // what the new process finds

    oc_guard_check();

    EXPECT_NE(fans_of("other"), "auto");
    if (c.later.is_array()) {
      EXPECT_EQ(fans_of("left"), "not listed");
      EXPECT_TRUE(platform::path_exists(record()));
      auto notice = recovered_message().value_or("");
      EXPECT_NE(notice.find("пока не удалось"), std::string::npos) << notice;
      list(c.later);
    }
    EXPECT_TRUE(eventually([&] { return fans_of("left") == "auto" && !platform::path_exists(record()); },
                           "the left card automatic and the record gone"));
    EXPECT_EQ(fans_of("other"), "untouched");
    EXPECT_TRUE(eventually([&] { return recovered_message() == FANS_RETURNED; }, "the notice that they were returned"));
    shell::stop_all_background();
  }
}

// A card left manual whose hand-back failed at the start and that the user then gives a new manual
// duty is not handed back when the driver heals, and the notice says so: it says that fans were
// returned only of the cards that went automatic. The reset hands it back as usual, and the notice
// follows.
TEST_F(GpuFanRecordTest, ACardTakenOverForANewDutyIsNotSaidToBeReturned) {
  Json manual = TWO_FAN_CARD;
  manual["fanModes"] = BOTH_FANS_MANUAL;
  const std::string left = "Quorvant закрылась, когда вентиляторы видеокарты работали в ручном режиме. ";
  struct Case {
    const char* what;
    Json cards;  // those the record names
    std::string notice;
  } cases[] = {
      {"the only card", {0},
       left + "Вентиляторами видеокарты 0 Quorvant теперь управляет по новой ручной настройке и вернёт их в автоматический "
              "режим, когда она будет снята."},
      {"one card of two", {0, 1},
       left + "Вентиляторы возвращены в автоматический режим, кроме видеокарты 0: ими Quorvant теперь управляет по новой "
              "ручной настройке и вернёт их в автоматический режим, когда она будет снята."},
  };
  retry_every(20ms);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forget_gpu_fan_holds();
    set_recovered_message("");
    write_nvml({{"devices", {manual, manual}}, {"errors", {{"nvmlDeviceSetDefaultFanSpeed_v2", 4}}}});
    write_text(record(), Json{{"boot", platform::boot_time_secs()}, {"cards", c.cards}}.dump());

    oc_guard_check();
    EXPECT_NE(recovered_message().value_or("").find("пока не удалось"), std::string::npos);
    ASSERT_TRUE(shell::invoke_command("oc_apply", gpu_fixed_at(60)));
    edit_nvml([](Json& s) { s.erase("errors"); });  // the driver heals

    EXPECT_TRUE(eventually([&] { return recovered_message().value_or("").find("пока не удалось") == std::string::npos; },
                           "the next try"));
    EXPECT_EQ(recovered_message(), c.notice);
    EXPECT_EQ(oc_info_body()["recovered"], c.notice);
    EXPECT_EQ(fan_modes(0), BOTH_FANS_MANUAL);
    EXPECT_EQ(read_nvml()["devices"][0]["fans"], Json({60, 60}));
    EXPECT_EQ(fan_modes(1), c.cards.size() == 2 ? BOTH_FANS_AUTO : BOTH_FANS_MANUAL);
    EXPECT_TRUE(platform::path_exists(record()));

    auto reset = shell::invoke_command("oc_reset", {{"gpu", 0}});
    EXPECT_TRUE(reset) << reset.error();
    EXPECT_EQ(fan_modes(0), BOTH_FANS_AUTO);
    EXPECT_FALSE(platform::path_exists(record()));
    EXPECT_EQ(recovered_message(), FANS_RETURNED);  // no card is left manual
    shell::stop_all_background();
  }
}

// The taken-over card goes back while another card the earlier run left still refuses: the notice
// keeps saying that not everything is back until that one is.
TEST_F(GpuFanRecordTest, ATakenOverCardBackWhileAnotherStillWaitsLeavesTheNoticeOnTheOneWaiting) {
  Json manual = TWO_FAN_CARD;
  manual["fanModes"] = BOTH_FANS_MANUAL;
  Json refusing = manual;
  refusing["fanSetErrors"] = {{"1", 4}};
  retry_every(20ms);
  write_nvml({{"devices", {manual, refusing}}, {"errors", {{"nvmlDeviceSetDefaultFanSpeed_v2", 4}}}});
  write_text(record(), Json{{"boot", platform::boot_time_secs()}, {"cards", {0, 1}}}.dump());
  auto waiting = [] { return recovered_message().value_or("").find("пока не удалось") != std::string::npos; };

  oc_guard_check();
  ASSERT_TRUE(shell::invoke_command("oc_apply", gpu_fixed_at(60)));
  edit_nvml([](Json& s) { s.erase("errors"); });  // card 0 could go back now; card 1 still refuses
  ASSERT_TRUE(eventually([&] { return fan_modes(1)["0"] == "auto"; }, "the next try on card 1"));
  ASSERT_TRUE(shell::invoke_command("oc_reset", {{"gpu", 0}}));
  EXPECT_EQ(fan_modes(0), BOTH_FANS_AUTO);
  EXPECT_TRUE(waiting()) << recovered_message().value_or("");

  edit_nvml([](Json& s) { s["devices"][1].erase("fanSetErrors"); });
  EXPECT_TRUE(eventually([&] { return recovered_message() == FANS_RETURNED; }, "the notice that they were returned"));
  EXPECT_EQ(fan_modes(1), BOTH_FANS_AUTO);
  EXPECT_FALSE(platform::path_exists(record()));
  shell::stop_all_background();
}

TEST_F(GpuFanRecordTest, ARecordThatCannotBeReadHandsEveryCardBackAndMakesWayForTheNext) {
  const std::filesystem::path elsewhere = machine().parent_path() / "elsewhere";
  for (bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link to a folder" : "a folder");
    forget_gpu_fan_holds();
    set_recovered_message("");
    std::filesystem::remove_all(record() + ".unreadable");
    std::filesystem::create_directories(elsewhere);
    write_text((elsewhere / "canary").string(), "canary");
    Json card = TWO_FAN_CARD;
    card["fanModes"] = BOTH_FANS_MANUAL;
    write_nvml({{"devices", {card, card}}});
    if (link)
      std::filesystem::create_directory_symlink(elsewhere, record());
    else
      std::filesystem::create_directories(record() + "/in-the-way");

    oc_guard_check();

    EXPECT_EQ(fan_modes(0), BOTH_FANS_AUTO);
    EXPECT_EQ(fan_modes(1), BOTH_FANS_AUTO);
    EXPECT_EQ(recovered_message(), FANS_RETURNED);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(record())));
    EXPECT_EQ(platform::read_file((elsewhere / "canary").string()), "canary");

    // A manual duty can be taken, and given back, again.
    ASSERT_TRUE(shell::invoke_command("oc_apply", gpu_fixed_at(35)));
    EXPECT_EQ(Json::parse(platform::read_file(record()).value())["cards"], Json::array({0}));
    ASSERT_TRUE(shell::invoke_command("oc_reset", {{"gpu", 0}}));
    EXPECT_FALSE(platform::path_exists(record()));
  }
}

}  // namespace
}  // namespace quorvant::hardware
