// The GPU driver commands: driver_info's reading of the script's answer, driver_start's command
// text and argument record, driver_reboot, through the dispatcher and the stand-in host.
#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>

#include "deploy/commands.h"
#include "deploy/drivers.h"
#include "deploy_fixture.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "shell/command.h"

namespace quorvant::deploy {
namespace {

using fixture::DeployTest;

// The parameters Gpu-Driver.ps1 declares that driver_info passes.
constexpr std::string_view INFO_PARAMS = R"(param(
    [Parameter(Mandatory = $true)]
    [ValidateSet('Detect', 'Latest')]
    [string]$Action,
    [ValidateSet('nvidia', 'amd', 'intel')]
    [string]$Vendor,
    [ValidateSet('grd', 'studio')]
    [string]$Branch,
    [string]$Gpu = ''
)
)";

class DriversTest : public DeployTest {
 protected:
  void SetUp() override {
    DeployTest::SetUp();
    static std::once_flag once;
    std::call_once(once, register_deploy_commands);
  }
  // Calls driver_info_with directly, past the dispatcher, on a script made of the parameter block
  // and the given body. The defaults stand for a Detect with nothing else given.
  std::expected<Json, std::string> info(const std::string& body, std::string_view action = "Detect",
                                        std::string_view vendor = "", std::string_view branch = "", std::string_view gpu = "") {
    return driver_info_with(fixture("Gpu-Driver.ps1", std::string(INFO_PARAMS) + body), action, vendor, branch, gpu);
  }
};

TEST_F(DriversTest, DriverInfoReadsTheFirstAnswer) {
  struct Case {
    std::string body;
    std::expected<Json, std::string> result;
  };
  // In the first row the two WARN lines before INFO become the warnings and replace the list
  // inside the answer; the plain line and the WARN after it are dropped. An array answer has no
  // place for warnings and passes through as it is. A FAIL ahead of INFO wins. An INFO that does
  // not parse is no answer, so the whole output goes into the error text.
  const std::vector<Case> cases = {
      {"out WARN первое\nout шум\nout WARN второе\nout INFO {\"version\":\"560.94\",\"warnings\":[\"от сценария\"]}\nout WARN после\n",
       Json{{"version", "560.94"}, {"warnings", {"первое", "второе"}}}},
      {"out INFO {\"adapters\":[]}\n", Json{{"adapters", Json::array()}, {"warnings", Json::array()}}},
      {"out WARN w\nout INFO [1,2]\n", Json{1, 2}},
      {"out FAIL Нет сети\nout INFO {}\n", std::unexpected(std::string("Нет сети"))},
      {"out INFO {broken\nout просто вывод\n", std::unexpected(std::string("Модуль драйверов не ответил: INFO {broken\nпросто вывод"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(info(c.body), c.result);
  }
}

TEST_F(DriversTest, DriverInfoPassesOnlyTheGivenParameters) {
  // The last column is the end of the command text. The quotes around Ti come out doubled, because
  // inside a single-quoted PowerShell string '' stands for one quote. An empty vendor or branch
  // has to be left out and not passed as '', since the ValidateSet lists do not hold an empty
  // string.
  const std::tuple<std::string, std::string, std::string, std::string, std::string> cases[] = {
      {"Detect", "", "", "", " -Action Detect *>&1"},
      {"Latest", "", "studio", "", " -Action Latest -Branch 'studio' *>&1"},
      {"Latest", "nvidia", "grd", "GeForce RTX 3060 'Ti'", " -Action Latest -Vendor 'nvidia' -Branch 'grd' -Gpu 'GeForce RTX 3060 ''Ti''' *>&1"},
  };
  for (const auto& [action, vendor, branch, gpu, tail] : cases) {
    SCOPED_TRACE(tail);
    EXPECT_TRUE(info("out INFO {}\n", action, vendor, branch, gpu));
    std::string text = invocations().back()["text"];
    EXPECT_TRUE(text.ends_with(tail)) << text;
    // Checks the value as the script received it, with the quoting undone. Where -Gpu was left
    // out, the parameter's own default '' gives the same empty string.
    EXPECT_EQ(invocations().back()["params"]["Gpu"], gpu);
  }
  // The vendor is not checked on the C++ side: the ValidateSet refuses it as the parameters are
  // bound, so the body never prints its INFO line and the binding error reaches the caller inside
  // the "did not answer" text.
  auto refused = info("out INFO {}\n", "Latest", "matrox");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Модуль драйверов не ответил: ")) << refused.error();
  EXPECT_NE(refused.error().find("Cannot validate argument on parameter 'Vendor'"), std::string::npos) << refused.error();
}

TEST_F(DriversTest, DriverInfoRefusesOtherActionsBeforeAnything) {
  // The comparison is by exact case: "detect" is refused here, although PowerShell's own
  // ValidateSet would take it.
  for (std::string action : {"detect", "Download", ""}) {
    SCOPED_TRACE(action);
    auto reply = shell::invoke_command("driver_info", {{"action", action}, {"vendor", ""}, {"branch", ""}, {"gpu", ""}});
    EXPECT_EQ(reply, std::unexpected("неизвестный запрос " + action));
  }
  // An empty call log shows that the refusal came before any logged call to the system.
  EXPECT_EQ(platform::read_call_log(), "");
}

TEST_F(DriversTest, DriverStartTextsFollowTheFieldOrder) {
  // value() throws on a record that does not decode, so the rows below test the text alone and not
  // the decoding.
  auto args = [](Json fields) { return read_driver_args(fields).value(); };
  // The records name their fields in mixed order, yet the text keeps one order: Vendor, Url, Out,
  // Package, Dir, ThenInstall, then the switches. A false flag such as reboot in the first row and
  // the empty strings of the last row leave no trace. Components are joined by commas inside one
  // quoted string. In the last row the record is an array read by position, and its sixth place is
  // dir.
  const std::pair<Json, std::string> cases[] = {
      {{{"action", "Clean"}, {"vendor", "nvidia"}, {"dryRun", true}, {"reboot", false}},
       " -Action Clean -Vendor 'nvidia' -DryRun *>&1"},
      {{{"action", "Prepare"}, {"components", {"hdmi", "physx"}}, {"package", "C:\\D\\it's.exe"}},
       " -Action Prepare -Package 'C:\\D\\it''s.exe' -Components 'hdmi,physx' *>&1"},
      {{{"action", "Download"}, {"thenInstall", "t"}, {"dir", "d"}, {"package", "p"}, {"out", "o"}, {"url", "u"}, {"vendor", "v"}},
       " -Action Download -Vendor 'v' -Url 'u' -Out 'o' -Package 'p' -Dir 'd' -ThenInstall 't' *>&1"},
      {{{"action", "Export"}, {"reboot", true}, {"skipGpu", true}, {"shaderCache", true}, {"keepPhysx", true},
        {"removeBroadcast", true}, {"blockWu", true}, {"safeMode", true}, {"dryRun", true}, {"msi", true}, {"cleanInstall", true}},
       " -Action Export -CleanInstall -Msi -DryRun -SafeMode -BlockWU -RemoveBroadcast -KeepPhysX -ShaderCache -SkipGpu -Reboot *>&1"},
      {Json::array({"Install", "", "", "", "", "C:\\Drivers\\Подготовлено"}), " -Action Install -Dir 'C:\\Drivers\\Подготовлено' *>&1"},
  };
  for (const auto& [fields, tail] : cases) {
    SCOPED_TRACE(fields.dump());
    EXPECT_EQ(driver_start_text("C:\\s.ps1", args(fields)), "& 'C:\\s.ps1'" + tail);
  }
  // An empty record decodes with an empty action, so the refusal comes from the text builder and
  // ends in a bare space.
  EXPECT_EQ(driver_start_text("C:\\s.ps1", args(Json::object())), std::unexpected(std::string("неизвестное действие ")));
  EXPECT_EQ(driver_start_text("C:\\s.ps1", args({{"action", "clean"}})), std::unexpected(std::string("неизвестное действие clean")));
}

TEST_F(DriversTest, DriverStartReadsItsRecordAndChecksBusyFirst) {
  // Two kinds of refusal meet here: a record that does not decode gets the "invalid args" text,
  // and one that decodes with an unknown action gets the action's text. The repeated vendor has to
  // be sent as raw text, because a Json object holds a key only once. The array with one element
  // shows that later positions may be missing.
  const std::pair<shell::Payload, std::string> refusals[] = {
      {Json{{"args", Json::object()}}, "неизвестное действие "},
      {Json{{"args", {{"action", "Clean"}, {"vendor", nullptr}}}},
       "invalid args `args` for command `driver_start`: invalid type: null, expected a string"},
      {Json{{"args", {{"action", "Clean"}, {"dryRun", "yes"}}}},
       "invalid args `args` for command `driver_start`: invalid type: string \"yes\", expected a boolean"},
      {shell::Payload::text(R"({"args":{"action":"Clean","vendor":"amd","vendor":"intel"}})"),
       "invalid args `args` for command `driver_start`: duplicate field `vendor`"},
      {Json{{"args", Json::array({"Bogus"})}}, "неизвестное действие Bogus"},
      {Json{{"args", "Clean"}}, "invalid args `args` for command `driver_start`: invalid type: string \"Clean\", expected struct DriverArgs"},
  };
  for (const auto& [payload, error] : refusals) {
    SCOPED_TRACE(error);
    EXPECT_EQ(shell::invoke_command_payload("driver_start", payload), std::unexpected(error));
  }
  // The script waits for a file that this test does not create, so the job stays running until
  // driver_cancel ends it.
  ASSERT_TRUE(start_job(fixture_job(JobKind::driver, fixture("busy.ps1", "waitfile " + file("go") + "\n"))));
  // The action is unknown too, but the answer is the busy text: a running job is looked for before
  // the action is judged.
  EXPECT_EQ(shell::invoke_command("driver_start", {{"args", {{"action", "NotAnAction"}}}}),
            std::unexpected(std::string("Модуль драйверов уже работает")));
  EXPECT_EQ(shell::invoke_command("driver_cancel", Json::object()), Json(nullptr));
  finish(JobKind::driver);
  // With no job left to stop, cancel still answers null, so a caller need not know whether the job
  // has already ended.
  EXPECT_EQ(shell::invoke_command("driver_cancel", Json::object()), Json(nullptr));
}

TEST_F(DriversTest, DriverRebootAsksShutdownOrGivesTheSystemsText) {
  EXPECT_EQ(shell::invoke_command("driver_reboot", Json::object()), Json(nullptr));
  // The arguments ask for a restart (/r) after five seconds (/t 5).
  EXPECT_NE(platform::read_call_log().find("shutdown.exe /r /t 5"), std::string::npos) << platform::read_call_log();
  set_machine_setting("elevated", false);  // shutdown.exe then fails; the command still answers null
  EXPECT_EQ(shell::invoke_command("driver_reboot", Json::object()), Json(nullptr));
  // Unlike a shutdown.exe that starts and then fails, one that cannot be started is reported, with
  // the system's text for ENOENT.
  set_machine_setting("missingTools", Json::array({"shutdown.exe"}));
  EXPECT_EQ(shell::invoke_command("driver_reboot", Json::object()), std::unexpected(platform::system_error_text(ENOENT)));
}

}  // namespace
}  // namespace quorvant::deploy
