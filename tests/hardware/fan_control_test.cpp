#include "hardware/fan_control.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <thread>

#include "core/json.h"
#include "hardware/fan_config.h"
#include "hardware/hwmon.h"
#include "hardware/shutdown.h"
#include "hardware/timing.h"
#include "hw_fixture.h"

namespace quorvant::hardware {
namespace {

using namespace std::chrono_literals;

const std::string CONTROL = "/lpc/chip0/control/1";  // min 20
const std::string GPU_CONTROL = "/gpu-nvidia/0/control/0";
const std::string SENSOR = "/lpc/chip0/temperature/0";

FanRule fixed(double pct) { return {"fixed", pct, "", {}}; }
FanRule curve(std::vector<CurvePoint> points) { return {"curve", 0, SENSOR, std::move(points)}; }

class FanControlTest : public testing::HardwareTest {
 protected:
  void SetUp() override {
    HardwareTest::SetUp();
    HwTiming t = hw_timing();
    t.cycle = 10ms;
    t.answer_timeout = 2s;
    // Every list asks the companion: the clock jumps past the cache window at each reading.
    t.now = [this] { return clock_ += 1s; };
    set_hw_timing(t);
    scenario_ = {{"hardware", sample_hardware()}};
    write_scenario(scenario_);
  }
  void TearDown() override {
    stop_fan_control_and_wait();
    HardwareTest::TearDown();
  }

  void run(std::map<std::string, FanRule> rules) {
    FanConfig c;
    c.profiles.push_back({"P", std::move(rules)});
    c.active = "P";
    c.enabled = true;
    ASSERT_TRUE(save_fan_config(c));
  }
  void series(const std::string& id, Json values) {
    scenario_["series"][id] = std::move(values);
    write_scenario(scenario_);
  }
  int count(const std::string& request) const {
    auto texts = request_texts();
    return static_cast<int>(std::count(texts.begin(), texts.end(), request));
  }
  int lists() const { return count("list"); }
  // Waits until the companion has answered `n` lists in all.
  void wait_lists(int n) const {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (lists() < n && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
    ASSERT_GE(lists(), n);
  }
  // The requests other than "list".
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    for (const auto& r : request_texts())
      if (r != "list") out.push_back(r);
    return out;
  }

  Json scenario_;
  std::chrono::steady_clock::time_point clock_;
};

TEST(ValidControlIdTest, Characters) {
  EXPECT_TRUE(valid_control_id("/lpc/nct6798d/0/control/1"));
  EXPECT_TRUE(valid_control_id("/gpu-nvidia/{a_b}.c"));
  EXPECT_TRUE(valid_control_id("/" + std::string(118, 'a')));
  for (std::string bad : {std::string("/a b"), std::string("lpc/x"), std::string(""), "/" + std::string(119, 'a'),
                          std::string("/a;rm")})
    EXPECT_EQ(valid_control_id(bad).error(), "неверный датчик") << bad;
}

TEST_F(FanControlTest, FixedRuleIsSentOnce) {
  run({{CONTROL, fixed(40)}});
  wait_lists(5);
  EXPECT_EQ(commands(), std::vector<std::string>{"set " + CONTROL + " 40.0"});
  EXPECT_EQ(fan_targets(), (std::map<std::string, double>{{CONTROL, 40.0}}));
}

TEST_F(FanControlTest, FixedRuleRespectsTheControlMinimum) {
  run({{CONTROL, fixed(10)}});
  wait_lists(2);
  EXPECT_EQ(commands(), std::vector<std::string>{"set " + CONTROL + " 20.0"});
}

TEST_F(FanControlTest, CurveFollowsFallsOnlyPastTheHysteresis) {
  // The curve is the identity, so the target is the temperature used.
  series(SENSOR, {60, 59.5, 58.5, 57.9});
  run({{CONTROL, curve({{0, 0}, {100, 100}})}});
  wait_lists(6);
  EXPECT_EQ(commands(), (std::vector<std::string>{"set " + CONTROL + " 60.0", "set " + CONTROL + " 57.9"}));
}

TEST_F(FanControlTest, SmallMovesAreNotResent) {
  series(SENSOR, {45, 45.6, 46});
  run({{CONTROL, curve({{0, 0}, {100, 100}})}});
  wait_lists(5);
  EXPECT_EQ(commands(), (std::vector<std::string>{"set " + CONTROL + " 45.0", "set " + CONTROL + " 46.0"}));
}

TEST_F(FanControlTest, AutoRuleHandsBackOnce) {
  run({{CONTROL, {"auto", 0, "", {}}}});
  wait_lists(4);
  EXPECT_EQ(commands(), std::vector<std::string>{"default " + CONTROL});
  EXPECT_EQ(fan_targets(), (std::map<std::string, double>{}));
}

TEST_F(FanControlTest, GpuAndUnknownControlsAreLeftAlone) {
  run({{GPU_CONTROL, fixed(50)}, {"/lpc/chip0/control/9", fixed(50)}});
  wait_lists(3);
  EXPECT_TRUE(commands().empty());
  EXPECT_EQ(fan_targets(), (std::map<std::string, double>{}));
}

TEST_F(FanControlTest, CurveSensorWithoutAUsableReadingHandsBack) {
  series(SENSOR, {0.5, 0.5, 0.5, 70});
  run({{CONTROL, curve({{0, 0}, {100, 100}})}});
  wait_lists(5);
  // Default once while the sensor reads nothing usable; taken again when it returns.
  EXPECT_EQ(commands(), (std::vector<std::string>{"default " + CONTROL, "set " + CONTROL + " 70.0"}));
}

TEST_F(FanControlTest, RefusedSetIsRetried) {
  // Requests go list, set, list, set...: the first two sets are refused.
  scenario_["faults"] = {{{"at", 2}, {"kind", "refuse"}}, {{"at", 4}, {"kind", "refuse"}}};
  write_scenario(scenario_);
  run({{CONTROL, fixed(40)}});
  wait_lists(6);
  EXPECT_EQ(count("set " + CONTROL + " 40.0"), 3);  // confirmed at the third, then quiet
  EXPECT_EQ(request_texts()[1], "set " + CONTROL + " 40.0");
  EXPECT_EQ(request_texts()[3], "set " + CONTROL + " 40.0");
}

TEST_F(FanControlTest, SwitchingOffHandsEverythingBack) {
  run({{CONTROL, fixed(40)}});
  wait_lists(2);
  FanConfig off = load_fan_config();
  off.enabled = false;
  ASSERT_TRUE(save_fan_config(off));
  stop_fan_control_and_wait();
  EXPECT_FALSE(fan_targets());
  // The companion still reports the control in software mode until the worker's hand-back; both
  // the restart and the stopped worker send "default".
  auto c = commands();
  ASSERT_FALSE(c.empty());
  EXPECT_EQ(c.front(), "set " + CONTROL + " 40.0");
  EXPECT_GE(std::count(c.begin(), c.end(), "default " + CONTROL), 1);
  EXPECT_EQ(c.back(), "default " + CONTROL);
  EXPECT_EQ(companion_state()["controls"][CONTROL]["mode"], "Default");
}

TEST_F(FanControlTest, ActiveProfileMissingStartsNoWorker) {
  ASSERT_TRUE(hw_request("set " + CONTROL + " 70.0"));  // left in software mode by someone
  ASSERT_TRUE(hw_request("set " + GPU_CONTROL + " 70.0"));
  FanConfig c;
  c.profiles.push_back({"P", {{CONTROL, fixed(40)}}});
  c.active = "Q";
  c.enabled = true;
  ASSERT_TRUE(save_fan_config(c));
  wait_lists(1);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(commands(), (std::vector<std::string>{"set " + CONTROL + " 70.0", "set " + GPU_CONTROL + " 70.0",
                                                  "default " + CONTROL}));
  EXPECT_FALSE(fan_targets());
}

TEST_F(FanControlTest, StalledCompanionSkipsCyclesAndStopStaysBounded) {
  // The second request never gets an answer. The fixture's answer timeout ends that companion and
  // leaves a new one room to start, even on a busy machine (its start counts against the timeout).
  scenario_["faults"] = {{{"at", 2}, {"kind", "stall"}}};
  write_scenario(scenario_);
  run({{CONTROL, fixed(40)}});
  // Cycles go on past the stall: a later companion takes the rule.
  auto past_the_stall = [&] {
    Json stalled_pid;
    for (const auto& r : companion_requests())
      if (r["n"] == 2) stalled_pid = r["pid"];
    for (const auto& r : companion_requests())
      if (!stalled_pid.is_null() && r["pid"] != stalled_pid && r["n"].get<int>() > 2 && r["request"] == "set " + CONTROL + " 40.0")
        return companion_state()["controls"][CONTROL]["mode"] == "Software";
    return false;
  };
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!past_the_stall() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(past_the_stall());
  auto start = std::chrono::steady_clock::now();
  stop_fan_control_and_wait();
  EXPECT_LE(std::chrono::steady_clock::now() - start, hw_timing().cycle + hw_timing().answer_timeout + 1s + 5s);
  auto c = commands();
  ASSERT_FALSE(c.empty());
  EXPECT_EQ(c.back(), "default " + CONTROL);
}

TEST_F(FanControlTest, ExitHandsBackBeforeTheCompanionQuits) {
  run({{CONTROL, fixed(40)}});
  wait_lists(2);
  HwTiming t = hw_timing();
  t.now = default_hw_timing().now;  // real seconds for the companion's 3 s to leave
  set_hw_timing(t);
  shutdown_hardware();
  auto c = commands();
  ASSERT_GE(c.size(), 3u);
  EXPECT_EQ(c[c.size() - 2], "default " + CONTROL);
  EXPECT_EQ(c.back(), "quit");
}

}  // namespace
}  // namespace quorvant::hardware
