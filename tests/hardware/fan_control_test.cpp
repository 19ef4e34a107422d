#include "hardware/fan_control.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>

#include "core/json.h"
#include "hardware/exit_gate.h"
#include "hardware/fan_config.h"
#include "hardware/hw_log.h"
#include "hardware/hwmon.h"
#include "hardware/shutdown.h"
#include "hardware/timing.h"
#include "hw_fixture.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/posix/syscalls.h"
#include "platform/process.h"
#include "shell/command.h"
#include "support/eventually.h"

namespace quorvant::hardware {
namespace {

using namespace std::chrono_literals;
using quorvant::testing::eventually;

const std::string CONTROL = "/lpc/chip0/control/1";  // min 20
const std::string GPU_CONTROL = "/gpu-nvidia/0/control/0";
const std::string SENSOR = "/lpc/chip0/temperature/0";

FanRule fixed(double pct) { return {"fixed", pct, "", {}}; }
FanRule curve(std::vector<CurvePoint> points) { return {"curve", 0, SENSOR, std::move(points)}; }

// Each reading a second later than the one before; sleeps are real.
class SteppingClock : public platform::Clock {
 public:
  platform::MonoTime now() override { return platform::MonoTime{} + 1s * ++readings_; }
  void sleep(std::chrono::milliseconds d) override { platform::system_clock()->sleep(d); }

 private:
  std::atomic<std::int64_t> readings_ = 0;
};

class FanControlTest : public fixture::HardwareTest {
 protected:
  void SetUp() override {
    HardwareTest::SetUp();
    HwTiming t = hw_timing();
    t.cycle = 10ms;
    t.answer_timeout = 2s;
    // Every list asks the companion: the clock jumps past the cache window at each reading. The
    // unread limit is counted on that clock, so it is far away (ScaledFanTest runs it for real).
    t.clock = std::make_shared<SteppingClock>();
    t.unread_limit = 24h;
    t.hand_back_deadline = 48h;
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
    ASSERT_TRUE(eventually([&] { return lists() >= n; }, "the companion's lists"));
  }
  // Stops the worker and the companion and forgets the stand-in's request counters, the request
  // log and the hardware log, so a case of a table starts as the first would.
  void fresh_companion() {
    stop_fan_control_and_wait();
    stop_hw_helper();
    for (const char* file : {"state.json", "requests.log"}) (void)platform::remove_file((machine() / "hw" / file).string());
    (void)platform::remove_file(hw_log_path());
    write_scenario(scenario_);
  }
  static std::string set_request_text(double pct) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", pct);
    return "set " + CONTROL + " " + text;
  }
  // Real seconds and the product's exit budget; an answer is waited for a minute, so that only the
  // exit ends a request that is stuck.
  static void exit_timing() {
    HwTiming t = hw_timing();
    t.answer_timeout = 60s;
    t.exit_budget = default_hw_timing().exit_budget;
    t.clock = platform::system_clock();
    set_hw_timing(t);
  }
  // Saves a profile that drives the board fan at 40 % through the command, as the page does.
  static void save_fixed_through_command() {
    Json config = {{"profiles", {{{"name", "P"}, {"fans", {{CONTROL, {{"mode", "fixed"}, {"pct", 40}}}}}}}},
                   {"active", "P"},
                   {"enabled", true}};
    ASSERT_TRUE(shell::invoke_command("fans_save", {{"config", config}}));
  }
  Json fan_mode() const { return companion_state()["controls"][CONTROL]["mode"]; }
  std::string request_log() const {
    return platform::read_file((machine() / "hw" / "requests.log").string()).value_or("");
  }
  // The requests other than "list".
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    for (const auto& r : request_texts())
      if (r != "list") out.push_back(r);
    return out;
  }

  Json scenario_;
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
  ASSERT_NO_FATAL_FAILURE(wait_lists(6));
  EXPECT_EQ(count("set " + CONTROL + " 40.0"), 3);  // confirmed at the third, then quiet
  std::vector<std::string> texts = request_texts();
  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(texts[1], "set " + CONTROL + " 40.0");
  EXPECT_EQ(texts[3], "set " + CONTROL + " 40.0");
}

TEST_F(FanControlTest, ADrivenFanThatStandsStillIsHandedBackForGood) {
  struct Case {
    double pct;
    bool handed_back;
  };
  const Case cases[] = {{40, true}, {25, false}};  // below 30 % a fan may stop on its own
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pct);
    scenario_["series"]["/lpc/chip0/fan/1"] = {0};
    fresh_companion();
    run({{CONTROL, fixed(c.pct)}});
    ASSERT_NO_FATAL_FAILURE(wait_lists(12));
    std::string set = set_request_text(c.pct);
    if (c.handed_back) {
      EXPECT_EQ(commands(), (std::vector<std::string>{set, "default " + CONTROL}));  // and no set after it
    } else {
      EXPECT_EQ(commands(), std::vector<std::string>{set});
    }
    stop_fan_control_and_wait();
  }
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
  ASSERT_TRUE(eventually(past_the_stall, "a later companion taking the rule"));
  auto start = std::chrono::steady_clock::now();
  stop_fan_control_and_wait();
  EXPECT_LE(std::chrono::steady_clock::now() - start, hw_timing().cycle + hw_timing().answer_timeout + 1s + 5s);
  auto c = commands();
  ASSERT_FALSE(c.empty());
  EXPECT_EQ(c.back(), "default " + CONTROL);
}

TEST_F(FanControlTest, ExitWithAHungCompanionEndsWithinItsBudgetAndSaysWhatWasNotHandedBack) {
  // The companion never answers the hand-back (it would be given a minute) and takes a minute to
  // hand back once its input closes: only the exit's own budget can end the wait, and the two are
  // far enough apart that a busy machine cannot blur them.
  exit_timing();
  HwTiming t = hw_timing();
  scenario_["faults"] = {{{"verb", "default"}, {"kind", "stall"}}};
  scenario_["handBackDelayMs"] = 60000;
  write_scenario(scenario_);
  run({{CONTROL, fixed(40)}});
  ASSERT_NO_FATAL_FAILURE(wait_lists(2));
  auto start = std::chrono::steady_clock::now();
  shutdown_hardware();
  auto took = std::chrono::steady_clock::now() - start;
  // The companion's own hand-back is waited for until a second before the end.
  EXPECT_GE(took, t.exit_budget / 2) << "the fan's hand-back was not given the budget";
  EXPECT_LT(took, t.answer_timeout / 2) << "the exit waited for the companion";
  auto log = platform::read_file(hw_log_path()).value_or("");
  EXPECT_NE(log.find("вентиляторы платы не возвращены"), std::string::npos) << log;
  // Whatever the worker still tries starts no companion after the exit; the one the exit started
  // once the hung one was ended (it hangs as well) was asked for the hand-back only.
  const std::vector<Json> during = companion_requests();
  stop_fan_control_and_wait();
  EXPECT_EQ(hw_request("list"), std::unexpected(std::string(HW_EXITING)));
  EXPECT_EQ(companion_requests().size(), during.size());
  for (const Json& r : during)
    if (r["pid"] != during.front()["pid"]) {
      EXPECT_EQ(r["request"], "default " + CONTROL);
    }
}

// The companion never answers the exit's hand-back, but hands back as soon as its input closes:
// the exit closes it whatever request the companion is stuck in, and the board fan is back on its
// default once the program has gone.
TEST_F(FanControlTest, ExitWithACompanionStuckInTheHandBackStillReturnsTheBoardFan) {
  exit_timing();
  scenario_["faults"] = {{{"verb", "default"}, {"kind", "stall"}}};
  write_scenario(scenario_);
  ASSERT_NO_FATAL_FAILURE(save_fixed_through_command());
  ASSERT_TRUE(eventually([&] { return fan_mode() == "Software"; }, "the fan driven"));
  shutdown_hardware();
  EXPECT_EQ(fan_mode(), "Default") << request_log();
  auto log = platform::read_file(hw_log_path()).value_or("");
  EXPECT_EQ(log.find("не возвращены"), std::string::npos) << log;
  for (const Json& request : companion_requests())
    EXPECT_TRUE(eventually([&] { return !platform::process_running(request["pid"]); }, "the companion gone"));
}

// The exit closes the companion's input before anything else, whatever request the fan loop is
// stuck in, and leaves it the rest of the budget: a companion that hands the board fan back up to
// a second and more after its input closes is in time.
TEST_F(FanControlTest, ExitLeavesAStuckCompanionTheBudgetToHandBackOnceItsInputCloses) {
  exit_timing();
  struct Case {
    const char* stuck;
    Json fault;
    int hand_back_ms;  // after its input closes
  };
  const Json never_answers_default = {{"verb", "default"}, {"kind", "stall"}};
  const Json stalls_in_a_list = {{"from", 3}, {"verb", "list"}, {"kind", "stall"}};  // after list, set
  const Case cases[] = {
      {"never answers a hand-back", never_answers_default, 300},
      {"never answers a hand-back", never_answers_default, 700},
      {"never answers a hand-back", never_answers_default, 1100},
      {"stuck in the loop's list", stalls_in_a_list, 1100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stuck) + ", " + std::to_string(c.hand_back_ms) + " ms");
    scenario_["faults"] = Json::array({c.fault});
    scenario_["handBackDelayMs"] = c.hand_back_ms;
    fresh_companion();
    reopen_hw_work();
    ASSERT_NO_FATAL_FAILURE(save_fixed_through_command());
    ASSERT_TRUE(eventually([&] { return fan_mode() == "Software" && companion_requests().size() >= 3; },
                           "the fan driven and the loop's next request sent"));
    shutdown_hardware();
    EXPECT_EQ(fan_mode(), "Default") << request_log();
    auto log = platform::read_file(hw_log_path()).value_or("");
    EXPECT_EQ(log.find("не возвращены"), std::string::npos) << log;
  }
}

// The companion stopped under a running fan loop (as before the fan driver's setup) hands the fan
// back as it quits; the loop's next companion is told the duty again.
TEST_F(FanControlTest, ADutyHandedBackByAStoppedCompanionIsSentAgain) {
  run({{CONTROL, fixed(40)}});
  const std::string set = "set " + CONTROL + " 40.0";
  ASSERT_TRUE(eventually([&] { return count(set) == 1 && companion_state()["controls"][CONTROL]["mode"] == "Software"; },
                         "the duty taken"));
  stop_hw_helper();
  EXPECT_EQ(companion_state()["controls"][CONTROL]["mode"], "Default");
  EXPECT_TRUE(eventually([&] { return count(set) == 2 && companion_state()["controls"][CONTROL]["mode"] == "Software"; },
                         "the duty taken again"));
}

// The exit begins just after an answer that is not UTF-8 (the companion that gave it is replaced)
// and the next companion is slow: the budget runs out before any hand-back request is answered,
// and still no board fan stays driven, since the replaced companion handed its fans back as it went.
TEST_F(FanControlTest, ExitJustAfterACompanionWasReplacedLeavesNoFanDriven) {
  HwTiming t = hw_timing();
  t.exit_budget = 1s;
  t.clock = platform::system_clock();
  set_hw_timing(t);
  // Requests: list, set, list, then a list answered with bytes that are not UTF-8; every later
  // request is answered long after the exit's budget.
  scenario_["faults"] = {{{"at", 4}, {"kind", "binary"}}, {{"from", 5}, {"kind", "slow"}, {"delayMs", 8000}}};
  write_scenario(scenario_);
  run({{CONTROL, fixed(40)}});
  auto replaced = [&] {
    auto requests = companion_requests();
    return requests.size() >= 5 && requests[4]["pid"] != requests[3]["pid"];
  };
  ASSERT_TRUE(eventually(replaced, "a new companion asked after the answer that is not UTF-8"));
  ASSERT_EQ(companion_requests()[1]["request"], "set " + CONTROL + " 40.0");
  auto start = std::chrono::steady_clock::now();
  shutdown_hardware();
  EXPECT_LT(std::chrono::steady_clock::now() - start, t.exit_budget + 5s) << "the exit waited for the slow companion";
  EXPECT_EQ(companion_state()["controls"][CONTROL]["mode"], "Default")
      << platform::read_file((machine() / "hw" / "requests.log").string()).value_or("");
  // And the exit knew it: nothing is said to be left driven.
  auto log = platform::read_file(hw_log_path()).value_or("");
  EXPECT_EQ(log.find("не возвращены"), std::string::npos) << log;
}

// The product's timing scaled down by four: 500 ms cycles, a driven fan handed back 1.5 s after its
// last usable reading (5 s in the product), with real answer timeouts and a real clock.
class ScaledFanTest : public fixture::HardwareTest {
 protected:
  void SetUp() override {
    HardwareTest::SetUp();
    HwTiming t = hw_timing();
    t.cycle = 500ms;
    t.unread_limit = 1500ms;
    set_hw_timing(t);
  }
  void run(FanRule rule) {
    FanConfig c;
    c.profiles.push_back({"P", {{CONTROL, std::move(rule)}}});
    c.active = "P";
    c.enabled = true;
    ASSERT_TRUE(save_fan_config(c));
  }
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    for (const auto& r : request_texts())
      if (r != "list") out.push_back(r);
    return out;
  }
};

TEST_F(ScaledFanTest, AShortGapInTheReadingsSendsNothingALongOneHandsBackUntilTheyReturn) {
  struct Case {
    int failed_lists;  // from the third request on, after list and set
    std::vector<std::string> commands;
    int log_lines;
  };
  const std::string set = "set " + CONTROL + " 40.0";
  const Case cases[] = {
      {1, {set}, 0},                           // about 1 s without a reading: nothing is sent
      {8, {set, "default " + CONTROL, set}, 1},  // about 4.5 s: handed back, then taken again
  };
  HwTiming t = hw_timing();
  t.unread_limit = 3s;  // wide of both, for a busy machine
  set_hw_timing(t);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failed_lists);
    stop_fan_control_and_wait();
    stop_hw_helper();
    for (const char* file : {"state.json", "requests.log"}) (void)platform::remove_file((machine() / "hw" / file).string());
    (void)platform::remove_file(hw_log_path());
    Json faults = Json::array();
    // The companion answers, but says its readings failed: no reading, and no companion replaced.
    Json refused = {{"ok", false}, {"dry", false}, {"pawnio", false}, {"hardware", Json::array()}, {"error", "нет доступа"}};
    for (int i = 0; i < c.failed_lists; ++i) faults.push_back({{"at", 3 + i}, {"kind", "line"}, {"line", refused.dump()}});
    write_scenario({{"hardware", sample_hardware()}, {"faults", faults}});
    run(fixed(40));
    auto lists = [&] {
      auto texts = request_texts();
      return std::count(texts.begin(), texts.end(), "list");
    };
    EXPECT_TRUE(eventually([&] { return lists() >= c.failed_lists + 4; }, "the lists past the failed ones"));
    stop_fan_control_and_wait();
    auto sent = commands();
    ASSERT_GE(sent.size(), c.commands.size());
    sent.resize(c.commands.size());  // the stopped worker's own hand-back follows
    EXPECT_EQ(sent, c.commands);
    auto log = platform::read_file(hw_log_path()).value_or("");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), c.log_lines) << log;
  }
}

// A starved companion at the product's timing: slow to start, slow to hand back once its input
// closes, and every list from the fourth request on never answered. The fan is back on its default
// within the companion's own 10 s of the last usable reading, by the companion's own record.
class ProductTimingFanTest : public ScaledFanTest {
 protected:
  void SetUp() override {
    ScaledFanTest::SetUp();
    set_hw_timing(default_hw_timing());
  }
};

TEST_F(ProductTimingFanTest, AStarvedCompanionsFanIsBackWithinTenSecondsOfTheLastUsableReading) {
  write_scenario({{"hardware", sample_hardware()},
                  {"startDelayMs", 2000},
                  {"handBackDelayMs", 3500},
                  {"faults", {{{"from", 4}, {"verb", "list"}, {"kind", "stall"}}}}});
  run(fixed(40));
  auto control = [&] { return companion_state()["controls"][CONTROL]; };
  ASSERT_TRUE(eventually([&] { return companion_requests().size() >= 4 && control()["mode"] == "Default"; },
                         "the fan handed back"));
  // Requests go list, set, list (the last answered), list.
  auto requests = companion_requests();
  ASSERT_EQ(requests[1]["request"], "set " + CONTROL + " 40.0");
  auto gap = std::chrono::microseconds(control()["at"].get<std::int64_t>() - requests[2]["at"].get<std::int64_t>());
  EXPECT_LE(gap, COMPANION_IDLE_HAND_BACK) << platform::read_file((machine() / "hw" / "requests.log").string()).value_or("");
  stop_hw_helper();  // the stalled list's companion, so the worker's stop is not kept waiting
}

// Holds up every read of the process table (a process's "stat" file, through the platform's file
// calls) while the watched process of ours has not ended, and notes one that it outlives by the
// companion's own 10 s: a search of every process made before that process was killed. Made
// before any worker starts; as it goes, it stops the fan loop and the companion, then lets the
// reads be.
class ProcessTableWatch {
 public:
  ProcessTableWatch() : saved_(platform::posix::syscalls()) {
    watched = 0;
    searched_first = false;
    system_open = saved_.open;
    platform::posix::syscalls().open = watching_open;
  }
  ~ProcessTableWatch() {
    stop_fan_control_and_wait();
    stop_hw_helper();
    platform::posix::syscalls() = saved_;
  }
  ProcessTableWatch(const ProcessTableWatch&) = delete;
  ProcessTableWatch& operator=(const ProcessTableWatch&) = delete;

  void watch(int pid) { watched = pid; }
  bool searched_while_alive() const { return searched_first; }

 private:
  static bool ended(int pid) {
    siginfo_t info{};
    // Not reaped here: its owner does that. Gone from our children: reaped already.
    return ::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid;
  }
  static bool is_process_stat(std::string_view path) {
    if (!path.starts_with("/proc/") || !path.ends_with("/stat")) return false;
    std::string_view id = path.substr(6, path.size() - 11);
    return !id.empty() && id.find_first_not_of("0123456789") == std::string_view::npos;
  }
  static int watching_open(const char* path, int flags, mode_t mode) {
    int pid = watched;
    if (pid > 0 && is_process_stat(path)) {
      auto until = std::chrono::steady_clock::now() + COMPANION_IDLE_HAND_BACK;
      while (!ended(pid) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
      if (!ended(pid)) {
        searched_first = true;
        watched = 0;
      }
    }
    return system_open(path, flags, mode);
  }

  static inline std::atomic<int> watched{0};
  static inline std::atomic<bool> searched_first{false};
  static inline int (*system_open)(const char*, int, mode_t) = nullptr;
  platform::posix::Syscalls saved_;
};

// A companion that stops answering and is slow to leave once its input closes is killed a second
// before the hand-back deadline in one call, with no search of every process first (it is a child
// of ours, leading its own group); a new one then takes the hand-back, however slow to start.
TEST_F(ProductTimingFanTest, AStalledCompanionSlowToLeaveIsKilledWithoutASearchAndANewOneHandsBack) {
  ProcessTableWatch table;
  write_scenario({{"hardware", sample_hardware()},
                  {"startDelayMs", 1500},
                  {"handBackDelayMs", 60000},
                  {"faults", {{{"from", 4}, {"verb", "list"}, {"kind", "stall"}}}}});
  run(fixed(40));
  ASSERT_TRUE(eventually([&] { return companion_requests().size() >= 4; }, "the stalled list"));
  const int stalled = companion_requests()[3]["pid"];
  table.watch(stalled);
  auto control = [&] { return companion_state()["controls"][CONTROL]; };
  bool handed_back = eventually([&] { return control()["mode"] == "Default" || table.searched_while_alive(); },
                                "the fan handed back");
  EXPECT_FALSE(table.searched_while_alive()) << "every process was searched before the stalled companion was killed";
  ASSERT_TRUE(handed_back && control()["mode"] == "Default");
  // Requests go list, set, list, the stalled list, then the hand-back to the next companion.
  auto requests = companion_requests();
  ASSERT_GE(requests.size(), 5u);
  EXPECT_EQ(requests[1]["request"], "set " + CONTROL + " 40.0");
  EXPECT_EQ(requests[3]["request"], "list");
  EXPECT_EQ(requests[4]["request"], "default " + CONTROL);
  EXPECT_NE(requests[4]["pid"], stalled);
}

class FanHandBackTest : public ScaledFanTest,
                        public ::testing::WithParamInterface<std::tuple<const char*, const char*>> {
 protected:
  // Requests 1 to 5 go list, set, list, list, list; every list from the sixth on fails this way.
  static Json failing_lists(const std::string& mode) {
    Json fault = {{"from", 6}, {"verb", "list"}};
    if (mode == "refused") {
      fault["kind"] = "line";  // the devices are there, but the companion says the reading failed
      fault["line"] = Json({{"ok", false}, {"dry", false}, {"pawnio", false}, {"hardware", sample_hardware()},
                            {"error", "нет доступа к датчикам"}}).dump();
    } else if (mode == "empty") {
      fault["kind"] = "line";
      fault["line"] = R"({"ok":true,"dry":false,"pawnio":false,"hardware":[],"error":null})";
    } else {
      fault["kind"] = mode == "garbage" ? "garbage" : mode == "stalled" ? "stall" : "crash";
    }
    return Json::array({fault});
  }
};

TEST_P(FanHandBackTest, ADrivenFanGoesBackToAutomaticSoonAfterTheLastUsableReading) {
  auto [mode, rule] = GetParam();
  write_scenario({{"hardware", sample_hardware()}, {"series", {{SENSOR, {60}}}}, {"faults", failing_lists(mode)}});
  run(std::string(rule) == "fixed" ? fixed(40) : curve({{0, 0}, {100, 100}}));

  // The hand-back as the companion records it: a "default", or its own once its input closed.
  auto control = [&] { return companion_state()["controls"][CONTROL]; };
  ASSERT_TRUE(eventually([&] { return control()["mode"] == "Default"; }, "the fan back in Default")) << control();
  auto back_at = control()["at"].get<std::int64_t>();
  auto requests = companion_requests();
  ASSERT_GE(requests.size(), 6u) << core::to_compact(requests);
  EXPECT_EQ(requests[1]["request"], "set " + CONTROL + (std::string(rule) == "fixed" ? " 40.0" : " 60.0"));
  EXPECT_GT(back_at, requests[5]["at"].get<std::int64_t>()) << "handed back while the readings were good";
  // From the fifth request, the last list answered well, to the hand-back, as the companion saw them.
  auto gap = std::chrono::microseconds(back_at - requests[4]["at"].get<std::int64_t>());
  // The rest is the start of a new companion to take the hand-back (a crashed one is gone), which
  // a busy machine may stretch to seconds.
  EXPECT_LE(gap, hw_timing().unread_limit + 5s) << mode << " " << rule;
  // The exit that follows does not claim otherwise.
  shutdown_hardware();
  auto log = platform::read_file(hw_log_path()).value_or("");
  EXPECT_NE(log.find("показаний нет"), std::string::npos) << log;
  EXPECT_EQ(log.find("не возвращены"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(EveryFailure, FanHandBackTest,
                         ::testing::Values(std::tuple("refused", "fixed"), std::tuple("empty", "fixed"),
                                           std::tuple("garbage", "fixed"), std::tuple("stalled", "fixed"),
                                           std::tuple("crashing", "fixed"), std::tuple("empty", "curve"),
                                           std::tuple("stalled", "curve")),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param);
                         });

// At exit the board fan is handed back by the companion itself as its input closes: nothing more
// is asked of it, and no other companion starts.
TEST_F(FanControlTest, ExitLeavesTheHandBackToTheCompanionWhoseInputItClosed) {
  run({{CONTROL, fixed(40)}});
  wait_lists(2);
  HwTiming t = hw_timing();
  t.clock = platform::system_clock();  // real seconds for the companion's time to leave
  set_hw_timing(t);
  shutdown_hardware();
  EXPECT_EQ(fan_mode(), "Default");
  EXPECT_EQ(commands(), std::vector<std::string>{"set " + CONTROL + " 40.0"});
  for (const Json& r : companion_requests()) EXPECT_EQ(r["pid"], companion_requests().front()["pid"]);
  auto log = platform::read_file(hw_log_path()).value_or("");
  EXPECT_EQ(log.find("не возвращены"), std::string::npos) << log;
}

}  // namespace
}  // namespace quorvant::hardware
