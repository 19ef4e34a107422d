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
  static std::string record() { return shell::data_file_path(GPU_FAN_RECORD_FILE); }
  static void retry_every(std::chrono::milliseconds interval) {
    HwTiming t = hw_timing();
    t.hand_back_retry = interval;
    set_hw_timing(t);
  }
  Json fan_modes(int card = 0) const { return read_nvml()["devices"][card]["fanModes"]; }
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
    auto self = platform::current_exe_path();
    ASSERT_TRUE(self);
    auto spawned = platform::spawn({*self,
                                    core::build_command_line({*self, "--gtest_also_run_disabled_tests",
                                                              "--gtest_filter=GpuFanRecordChild.DISABLED_HoldsAFixedDutyUntilKilled"})
                                        .value(),
                                    {}});
    ASSERT_TRUE(spawned) << spawned.error();
    fixture::OwnedChild child(std::move(*spawned));
    ASSERT_TRUE(eventually([&] { return fan_modes() == BOTH_FANS_MANUAL; }, "the child's duty on the card"));
    child.process.kill_tree();
    (void)child.process.wait();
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
