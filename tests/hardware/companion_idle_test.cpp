// The companion stand-in when its program is silent or gone: a driven fan goes back to its default
// after ten seconds without a request and is taken again only when asked; a companion that stalls
// or ignores "quit" still ends when its input closes.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

#include "core/command_line.h"
#include "core/json.h"
#include "hardware/commands.h"
#include "hardware/fan_control.h"
#include "hardware/hwmon.h"
#include "hw_fixture.h"
#include "platform/env.h"
#include "platform/process.h"
#include "shell/command.h"
#include "shell/data_dir.h"
#include "support/eventually.h"

namespace quorvant::hardware {
namespace {

using namespace std::chrono_literals;
using quorvant::testing::eventually;

const std::string IDLE_CONTROL = "/lpc/chip0/control/1";

class CompanionIdleTest : public fixture::HardwareTest {
 protected:
  void SetUp() override {
    HardwareTest::SetUp();
    write_scenario({{"hardware", sample_hardware()}});
  }
  Json fan_mode() const { return companion_state()["controls"][IDLE_CONTROL]["mode"]; }
  // When the last request reached the companion, by its own log.
  std::chrono::system_clock::time_point last_request_at() const {
    auto requests = companion_requests();
    return std::chrono::system_clock::time_point(std::chrono::microseconds(requests.back()["at"].get<std::int64_t>()));
  }
  // The control's mode as a list answer shows it.
  static Json listed_mode(const std::string& answer) {
    const Json list = Json::parse(answer);
    for (const Json& device : list["hardware"])
      for (const Json& sensor : device["sensors"])
        if (sensor["id"] == IDLE_CONTROL) return sensor["control"]["mode"];
    return nullptr;
  }
};

TEST_F(CompanionIdleTest, ADrivenFanGoesBackAfterTenSilentSecondsAndIsTakenAgainOnlyWhenAsked) {
  ASSERT_TRUE(hw_request("set " + IDLE_CONTROL + " 40.0"));
  ASSERT_EQ(fan_mode(), "Software");
  std::uint64_t epoch = companion_epoch();
  ASSERT_TRUE(eventually([&] { return fan_mode() == "Default"; }, "the fan back on its default"));
  auto silent = std::chrono::system_clock::now() - last_request_at();
  EXPECT_GE(silent, COMPANION_IDLE_HAND_BACK - 100ms) << "handed back while the program still asked";

  // A list after the silence does not take the fan again, but tells the fan loops to send again.
  auto listed = hw_request("list");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed_mode(*listed), "Default");
  EXPECT_NE(companion_epoch(), epoch);
  ASSERT_TRUE(hw_request("set " + IDLE_CONTROL + " 40.0"));
  EXPECT_EQ(fan_mode(), "Software");
}

TEST_F(CompanionIdleTest, AStalledOrQuitIgnoringCompanionEndsWhenItsInputCloses) {
  struct Case {
    const char* what;
    Json scenario_keys;
    const char* request;
  } cases[] = {
      {"stalled", {{"faults", {{{"verb", "list"}, {"kind", "stall"}}}}}, "list\n"},
      {"ignoring quit", {{"ignoreQuit", true}}, "quit\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Json scenario = {{"hardware", sample_hardware()}};
    scenario.update(c.scenario_keys);
    write_scenario(scenario);
    size_t before = companion_requests().size();
    platform::ChildCommand command{QUORVANT_COMPANION, core::build_command_line({QUORVANT_COMPANION}).value(), {}};
    command.options.in = platform::Stdio::pipe;
    auto spawned = platform::spawn(command);
    ASSERT_TRUE(spawned) << spawned.error();
    fixture::OwnedChild child(std::move(*spawned));
    ASSERT_TRUE(child.process.stdin_pipe().write(c.request));
    ASSERT_TRUE(eventually([&] { return companion_requests().size() > before; }, "the request taken"));
    child.process.stdin_pipe().close();
    EXPECT_TRUE(eventually([&] { return child.process.wait_for(0ms).has_value(); }, "the companion gone"));
  }
}

// The child of the test below: fan control with one board fan at 40 %, at the product's timing,
// until it is killed.
TEST(StoppedProgramChild, DISABLED_DrivesABoardFanUntilKilled) {
  shell::resolve_start_up_paths();
  register_hardware_commands();
  set_companion_locator([] { return std::expected<std::string, std::string>(QUORVANT_COMPANION); });
  Json config = Json::parse(R"({"profiles":[{"name":"P","fans":{")" + IDLE_CONTROL +
                            R"(":{"mode":"fixed","pct":40}}}],"active":"P","enabled":true})");
  ASSERT_TRUE(shell::invoke_command("fans_save", {{"config", config}}));
  for (;;) std::this_thread::sleep_for(1h);
}

TEST_F(CompanionIdleTest, AStoppedProgramsFanIsHandedBackAndTakenAgainWhenItRunsOn) {
  const std::string set = "set " + IDLE_CONTROL + " 40.0";
  auto sets = [&] {
    int n = 0;
    for (const auto& r : request_texts()) n += r == set;
    return n;
  };
  auto self = platform::current_exe_path();
  ASSERT_TRUE(self);
  std::vector<std::string> argv = {*self, "--gtest_also_run_disabled_tests",
                                    "--gtest_filter=StoppedProgramChild.DISABLED_DrivesABoardFanUntilKilled"};
  auto spawned = platform::spawn({*self, core::build_command_line(argv).value(), {}});
  ASSERT_TRUE(spawned) << spawned.error();
  fixture::OwnedChild child(std::move(*spawned));
  ASSERT_TRUE(eventually([&] { return fan_mode() == "Software"; }, "the fan driven"));

  ASSERT_EQ(::kill(child.process.pid(), SIGSTOP), 0);
  bool handed_back = eventually([&] { return fan_mode() == "Default"; }, "the fan back while the program is stopped");
  auto silent = std::chrono::system_clock::now() - last_request_at();
  ASSERT_EQ(::kill(child.process.pid(), SIGCONT), 0);
  ASSERT_TRUE(handed_back);
  EXPECT_GE(silent, COMPANION_IDLE_HAND_BACK - 100ms);
  int sets_before = sets();

  // Running again, the program asks for the duty once more.
  EXPECT_TRUE(eventually([&] { return sets() > sets_before && fan_mode() == "Software"; }, "the fan taken again"));

  // Killed, the program leaves nothing driven: its companion sees its input close, hands back, ends.
  ASSERT_EQ(::kill(child.process.pid(), SIGKILL), 0);
  (void)child.process.wait();
  EXPECT_TRUE(eventually([&] { return fan_mode() == "Default"; }, "the fan back after the kill"));
  for (const Json& request : companion_requests())
    EXPECT_TRUE(eventually([&] { return !platform::process_running(request["pid"]); }, "the companions gone"));
}

}  // namespace
}  // namespace quorvant::hardware
