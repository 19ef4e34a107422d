// The companion stand-in's live source, over a fixture sysfs tree.
#include <gtest/gtest.h>

#include <thread>

#include "hardware/fan_config.h"
#include "hardware/fan_control.h"
#include "hardware/hwmon.h"
#include "hw_fixture.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "shell/command.h"
#include "support/eventually.h"

namespace quorvant::hardware {
namespace {

namespace fs = std::filesystem;

// Each test starts from the same small machine: a board chip whose fan runs in mode 2, a CPU
// temperature chip, two core clocks and a thermal zone. The tests read the pwm files straight from
// the tree, so they check what was really written and not only what the companion answered.
class CompanionLiveTest : public fixture::HardwareTest {
 protected:
  void SetUp() override {
    HardwareTest::SetUp();
    fs::path hw0 = sys() / "class/hwmon/hwmon0";
    write_text(hw0 / "name", "nct6775\n");
    write_text(hw0 / "temp1_input", "45000\n");
    write_text(hw0 / "temp1_label", "SYSTIN\n");
    write_text(hw0 / "fan1_input", "1200\n");
    write_text(hw0 / "pwm1", "128\n");
    write_text(hw0 / "pwm1_enable", "2\n");
    fs::path hw1 = sys() / "class/hwmon/hwmon1";
    write_text(hw1 / "name", "coretemp\n");
    write_text(hw1 / "temp1_input", "55000\n");
    write_text(hw1 / "temp1_label", "Package id 0\n");
    write_text(sys() / "devices/system/cpu/cpu0/cpufreq/scaling_cur_freq", "3600000\n");
    write_text(sys() / "devices/system/cpu/cpu1/cpufreq/scaling_cur_freq", "3400000\n");
    write_text(sys() / "class/thermal/thermal_zone0/temp", "47000\n");
    use_sysfs(sys());
  }
  fs::path sys() const { return temp_.path() / "sys"; }
  // Gives the file's text with its newline, hence the "1\n" in the comparisons; a file that cannot
  // be read gives "?", which matches no expected mode.
  std::string pwm(const char* file) const {
    return platform::read_file((sys() / "class/hwmon/hwmon0" / file).string()).value_or("?");
  }
};

TEST_F(CompanionLiveTest, ListsTheMachinesSensors) {
  auto s = hw_list();
  ASSERT_TRUE(s) << s.error();
  EXPECT_TRUE(s->ok);
  EXPECT_FALSE(s->pawnio);
  auto pairs = all_sensors(s->hardware);
  std::vector<double> clocks;
  // sysfs counts these clocks in kHz and the list in MHz: 3600000 becomes 3600, in the order cpu0,
  // cpu1.
  cpu_core_clock_sensors(pairs, clocks);
  EXPECT_EQ(clocks, (std::vector<double>{3600, 3400}));
  bool cpu_temp = false;
  for (const auto& p : pairs) cpu_temp |= is_cpu_temperature_sensor(p);
  EXPECT_TRUE(cpu_temp);
  // hwmon gives millidegrees, so 45000 reads as 45.0. The ids keep hwmon's own numbers, which
  // start at 1 here, while thermal_zone0 keeps its 0.
  EXPECT_EQ(find_sensor_value(s->hardware, "/hwmon/hwmon0/temperature/1"), 45.0);
  EXPECT_EQ(find_sensor_value(s->hardware, "/hwmon/hwmon0/fan/1"), 1200.0);
  EXPECT_NEAR(*find_sensor_value(s->hardware, "/acpi/thermal/temperature/0"), 47.0, 1e-9);
  const Sensor* control = nullptr;
  for (const auto& p : pairs)
    if (p.sensor.get().id == "/hwmon/hwmon0/control/1") control = &p.sensor.get();
  ASSERT_TRUE(control && control->control);
  EXPECT_EQ(control->control->mode, "Default");
  // pwm runs from 0 to 255, and 128 / 255 is 50.2 %; the other way round, the 40 % set in the next
  // test is written as 102.
  EXPECT_NEAR(*control->value, 50.2, 0.1);
}

TEST_F(CompanionLiveTest, DrivesFixtureFansAndHandsThemBackAtQuit) {
  auto set = hw_request("set /hwmon/hwmon0/control/1 40.0");
  ASSERT_TRUE(set) << set.error();
  EXPECT_NE(set->find("\"ok\":true"), std::string::npos);
  EXPECT_EQ(pwm("pwm1_enable"), "1\n");
  EXPECT_EQ(pwm("pwm1"), "102\n");
  // The mode is read right after this call, so it must return only once the companion has put back
  // the 2 it found.
  stop_hw_helper();
  EXPECT_EQ(pwm("pwm1_enable"), "2\n");
}

TEST_F(CompanionLiveTest, HandingBackRestoresTheChipsOwnAutomaticMode) {
  struct Case {
    const char* name;
    const char* mode;
    const char* hand_back;  // the request that hands it back, or "" for the companion's quit
  };
  const Case cases[] = {
      {"mode 5, default", "5\n", "default /hwmon/hwmon0/control/1"},
      {"mode 5, quit", "5\n", ""},
      {"mode 3, default", "3\n", "default /hwmon/hwmon0/control/1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The mode goes in before the first set, because the companion remembers what it finds when it
    // takes the fan over. The previous case has handed the fan back, so nothing older is
    // remembered.
    write_text(sys() / "class/hwmon/hwmon0/pwm1_enable", c.mode);
    ASSERT_TRUE(hw_request("set /hwmon/hwmon0/control/1 40.0"));
    ASSERT_TRUE(hw_request("set /hwmon/hwmon0/control/1 60.0"));  // still manual: the first mode counts
    EXPECT_EQ(pwm("pwm1_enable"), "1\n");
    if (*c.hand_back)
      ASSERT_TRUE(hw_request(c.hand_back));
    else
      stop_hw_helper();
    EXPECT_EQ(pwm("pwm1_enable"), c.mode);
  }
}

TEST_F(CompanionLiveTest, StoppingFanControlLeavesTheChipsOwnModeEvenWhenHandedBackTwice) {
  write_text(sys() / "class/hwmon/hwmon0/pwm1_enable", "5\n");
  short_cycle(std::chrono::milliseconds(50));
  FanConfig config;
  config.profiles.push_back({"P", {{"/hwmon/hwmon0/control/1", {"fixed", 40, "", {}}}}});
  config.active = "P";
  config.enabled = true;
  ASSERT_TRUE(save_fan_config(config));
  // Without this wait the stop could come before the fan was ever driven, and the 5 below would
  // prove nothing.
  ASSERT_TRUE(quorvant::testing::eventually([&] { return pwm("pwm1_enable") == "1\n"; }, "pwm1 in manual mode"));
  // The worker hands the fan back, and the switch-off sends "default" again from a list that still
  // showed it driven.
  ASSERT_EQ(shell::invoke_command("fans_stop", Json::object()), Json(nullptr));
  stop_fan_control_and_wait();
  EXPECT_EQ(pwm("pwm1_enable"), "5\n");
  stop_hw_helper();
  EXPECT_EQ(pwm("pwm1_enable"), "5\n");
}

TEST_F(CompanionLiveTest, ACompanionStartedAfterOneWasKilledRestoresTheFirstMode) {
  // A companion of its own, ended without "quit" while it drives the fan.
  auto drive_and_kill = [&] {
    platform::SpawnOptions options;
    options.in = platform::Stdio::pipe;
    options.out = platform::Stdio::pipe;
    auto killed = platform::spawn({QUORVANT_COMPANION, QUORVANT_COMPANION, options});
    ASSERT_TRUE(killed) << killed.error();
    ASSERT_TRUE(killed->stdin_pipe().write("set /hwmon/hwmon0/control/1 40.0\n"));
    // Output means the set was answered, so the kill comes after the mode was written.
    ASSERT_TRUE(killed->stdout_pipe().wait_readable(std::chrono::seconds(30)));
    killed->kill_tree();
    (void)killed->wait();
    // The dead companion restored nothing. The next one finds 1 on the chip, so the 5 it must
    // restore has to come from a record that outlived the process.
    ASSERT_EQ(pwm("pwm1_enable"), "1\n");
  };
  struct Case {
    const char* name;
    const char* request;  // "" for the next companion's quit
  };
  for (const Case& c : {Case{"default", "default /hwmon/hwmon0/control/1"}, Case{"quit", ""}}) {
    SCOPED_TRACE(c.name);
    write_text(sys() / "class/hwmon/hwmon0/pwm1_enable", "5\n");
    // An ASSERT inside the lambda leaves only the lambda; this wrapper ends the test as well.
    ASSERT_NO_FATAL_FAILURE(drive_and_kill());
    if (*c.request) {
      ASSERT_TRUE(hw_request(c.request));
    } else {
      // The list makes sure that a companion is running, since it is its quit that has to restore
      // the mode.
      ASSERT_TRUE(hw_list());
      stop_hw_helper();
    }
    EXPECT_EQ(pwm("pwm1_enable"), "5\n");
  }
  // Once handed back the mode is forgotten: the next drive remembers the mode the chip has then.
  write_text(sys() / "class/hwmon/hwmon0/pwm1_enable", "3\n");
  ASSERT_TRUE(hw_request("set /hwmon/hwmon0/control/1 40.0"));
  ASSERT_TRUE(hw_request("default /hwmon/hwmon0/control/1"));
  EXPECT_EQ(pwm("pwm1_enable"), "3\n");
}

TEST_F(CompanionLiveTest, UnknownControlIsRefused) {
  auto set = hw_request("set /hwmon/hwmon0/control/7 40.0");
  // The refusal is an ordinary answer: the request itself succeeds and its text carries
  // "ok":false. The tree has only pwm1, so there is no control 7.
  ASSERT_TRUE(set);
  EXPECT_NE(set->find("\"ok\":false"), std::string::npos);
}

}  // namespace
}  // namespace quorvant::hardware
