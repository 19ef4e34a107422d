// The driver module end to end on the stand-in machine: the shipped Gpu-Driver.ps1 run by the
// real commands, answered by its stand-in from the machine's registry, task store and driver world.
#include <gtest/gtest.h>

#include <mutex>

#include "deploy/commands.h"
#include "deploy_fixture.h"
#include "platform/registry.h"
#include "platform/winsim/machine_document.h"
#include "machine/scheduled_tasks.h"
#include "shell/command.h"

namespace quorvant::deploy {
namespace {

using fixture::DeployTest;

class DriverStandInTest : public DeployTest {
 protected:
  void SetUp() override {
    DeployTest::SetUp();
    // GoogleTest builds a new fixture object for each test, so the flag is static: registration
    // runs once per process, however many tests follow.
    static std::once_flag once;
    std::call_once(once, register_deploy_commands);
  }
  // Sends the four fields on every call, so an argument left out arrives as an empty string and
  // not as a missing field.
  static shell::CommandResult query(std::string action, std::string vendor = "", std::string branch = "", std::string gpu = "") {
    return shell::invoke_command("driver_info", {{"action", action}, {"vendor", vendor}, {"branch", branch}, {"gpu", gpu}});
  }
  // Runs a new Detect on each call, so it shows what a job has changed since the last one. A
  // refused query makes value() throw, which fails the test.
  static Json state() { return query("Detect").value()["state"]; }
  // Runs a driver job to its end and returns its events.
  std::vector<Json> job(Json args) {
    // Events pile up over the whole test, so the count taken before the start marks where this
    // job's begin: after Unblock has left one event, Abort's slice starts at index 1.
    size_t before = events.payloads("driver-event").size();
    EXPECT_EQ(shell::invoke_command("driver_start", {{"args", args}}), Json(nullptr));
    finish(JobKind::driver);
    auto all = events.payloads("driver-event");
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
  }
};

TEST_F(DriverStandInTest, DetectDescribesTheMachine) {
  auto info = query("Detect");
  ASSERT_TRUE(info) << info.error();
  ASSERT_FALSE((*info)["adapters"].empty());
  EXPECT_EQ((*info)["adapters"][0]["name"], "NVIDIA GeForce RTX 3060");
  EXPECT_EQ((*info)["adapters"][0]["vendor"], "nvidia");
  EXPECT_EQ((*info)["adapters"][0]["version"], "31.0.15.5222");
  EXPECT_EQ((*info)["packages"][0]["published"], "oem12.inf");
  // Compared as a whole object, so an extra or missing key in the state fails as well as a wrong
  // value.
  EXPECT_EQ((*info)["state"], (Json{{"pendingRestart", false}, {"safeMode", false}, {"resume", nullptr}, {"updateBlock", false}}));
  EXPECT_EQ((*info)["warnings"], Json::array());
}

TEST_F(DriverStandInTest, LatestAnswersPerVendorAndBranchWithWarnings) {
  struct Case {
    std::string vendor, branch;
    std::expected<std::string, std::string> version;
    size_t warnings;
  };
  const std::vector<Case> cases = {
      {"nvidia", "", "32.0.15.6636", 0},
      {"nvidia", "studio", "32.0.15.6614", 0},
      {"intel", "grd", "32.0.101.6314", 2},  // the branch, and an adapter the driver is not for
      {"amd", "", std::unexpected(std::string("Для amd не найден подходящий драйвер")), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vendor + " " + c.branch);
    // The same NVIDIA adapter is named for each vendor, which is what gives the intel row its
    // second warning.
    auto info = query("Latest", c.vendor, c.branch, "NVIDIA GeForce RTX 3060");
    // A refusal carries no answer object, so the url and warning checks are skipped for the amd
    // row.
    if (!c.version) {
      EXPECT_EQ(info, std::unexpected(c.version.error()));
      continue;
    }
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ((*info)["version"], *c.version);
    EXPECT_TRUE((*info)["url"].get<std::string>().starts_with("https://"));
    EXPECT_EQ((*info)["warnings"].size(), c.warnings);
  }
}

TEST_F(DriverStandInTest, UnblockLiftsTheUpdateBlockAndAbortDropsAResume) {
  auto policy = platform::reg_create(platform::RegRoot::local_machine, "SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsUpdate");
  ASSERT_TRUE(policy);
  ASSERT_TRUE(policy->set_value("ExcludeWUDriversInQualityUpdate", platform::reg_dword(1)));
  // A pending resume has two halves here, the scheduled task and the record in drivers.json. Abort
  // has to clear both, and the last two checks look at one each.
  winsim::put_scheduled_task({.path = "\\Quorvant\\GpuDriverResume", .enabled = true, .actions = {}});
  ASSERT_TRUE(platform::update_machine_document("drivers.json", [] { return Json::object(); }, [](Json& w) {
    w["resume"] = {{"vendor", "nvidia"}, {"thenInstall", "C:\\Drivers\\prepared"}};
  }));
  // Both conditions are confirmed through Detect first; otherwise the later false and null would
  // also pass if Detect did not read them.
  EXPECT_EQ(state()["updateBlock"], true);
  EXPECT_EQ(state()["resume"]["vendor"], "nvidia");

  auto unblock = job({{"action", "Unblock"}});
  // One event means that the job printed nothing before its "done".
  ASSERT_EQ(unblock.size(), 1u);
  EXPECT_EQ(unblock[0]["kind"], "done");
  EXPECT_EQ(state()["updateBlock"], false);

  auto abort = job({{"action", "Abort"}});
  ASSERT_EQ(abort.size(), 1u);
  EXPECT_EQ(abort[0]["kind"], "done");
  EXPECT_EQ(state()["resume"], nullptr);
  EXPECT_FALSE(winsim::find_scheduled_task("\\Quorvant\\GpuDriverResume"));
}

}  // namespace
}  // namespace quorvant::deploy
