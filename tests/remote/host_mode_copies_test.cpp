// Two copies of the program on one machine: maintenance mode's firewall rules belong to the copy
// whose mode is on. Another copy's start-up guard, "on" and "off" leave them alone; the owner's
// "off" removes them, and rules left by a copy that was killed go at the next start.
#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "hardware/oc_guard.h"
#include "platform/winsim/machine_document.h"
#include "remote/account.h"
#include "remote/commands.h"
#include "remote/host_mode.h"
#include "host_mode_fixture.h"
#include "shell/command.h"
#include "shell/data_dir.h"
#include "support/program_copy.h"

namespace quorvant::remote {
namespace {

using namespace std::chrono_literals;

using fixture::OWNER;
using fixture::OWNER_LOGIN;
using fixture::OWNER_PASSWORD;

// The child: one copy of the program, started as the installed edition starts (its start-up
// guard, elevated), then taking one command per input line and answering "OK <json>" or
// "ERR <text>": "on" (service_host_start), "off" (service_host_stop), "note" (the status's
// firewall note). Run only through the tests below.
TEST(MaintenanceCopyChild, DISABLED_RunsOneCopyOfTheProgram) {
  shell::resolve_start_up_paths();
  register_remote_commands();
  hardware::oc_guard_check();
  auto say = [](const std::expected<Json, std::string>& r) {
    std::cout << (r ? "OK " + r->dump() : "ERR " + r.error()) << std::endl;
  };
  std::cout << "READY" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "on") {
      auto status = shell::invoke_command("service_host_start", OWNER_LOGIN);
      say(status ? std::expected<Json, std::string>(Json{{"enabled", (*status)["enabled"]}}) : status);
    }
    if (line == "off") say(shell::invoke_command("service_host_stop", Json::object()));
    if (line == "note") say((*shell::invoke_command("service_host_info", Json::object()))["firewall"]);
  }
}

using testing::ProgramCopy;
constexpr const char* COPY = "MaintenanceCopyChild.DISABLED_RunsOneCopyOfTheProgram";

class MaintenanceCopiesTest : public fixture::RemoteTest {
 protected:
  void SetUp() override {
    RemoteTest::SetUp();
    set_machine_setting("elevated", true);
    ASSERT_TRUE(set_login_and_password(OWNER, OWNER_PASSWORD, std::nullopt));
    // Nothing outside answers, so each copy's internet mode stays on this machine.
    write_text(local_app_data() / "Quorvant" / "net_settings.json",
               R"({"stunServers": ["127.0.0.1:9"], "resolverV4": "127.0.0.1:9", "resolverV6": "[::1]:9",
                   "igdRootUrl": "http://127.0.0.1:9/igd.xml", "dhtBootstrap": []})");
  }
  // The rules the stand-in keeps, as "<protocol> <action> <port or any> <profiles>".
  static std::vector<std::string> rules() {
    Json stored = platform::read_machine_document("firewall.json", [] { return Json{{"rules", Json::array()}}; })["rules"];
    std::vector<std::string> seen;
    for (const Json& rule : stored) {
      std::string port = rule.value("localPort", "");
      seen.push_back(rule.value("protocol", "") + " " + rule.value("action", "") + " " + (port.empty() ? "any" : port) + " " +
                     rule.value("profile", ""));
    }
    return seen;
  }
  static void show(const char* step) {
    std::string line;
    for (const std::string& rule : rules()) line += (line.empty() ? "" : "; ") + rule;
    std::printf("%-12s rules: %s\n", step, line.empty() ? "none" : line.c_str());
  }
};

TEST_F(MaintenanceCopiesTest, OnlyTheCopyWhoseModeIsOnTouchesItsRulesAndAKilledCopysRulesGoAtTheNextStart) {
  const std::vector<std::string> MODE_RULES = {"TCP allow 47615 private,domain", "TCP block any public", "UDP allow any any"};
  const std::string NO_NOTE = "OK null";
  ProgramCopy a(COPY);
  ASSERT_EQ(a.ask("on"), R"(OK {"enabled":true})");
  show("A on");
  ASSERT_EQ(rules(), MODE_RULES);

  struct Step {
    const char* what;
    std::function<std::string()> act;
    std::string answer;
  };
  std::unique_ptr<ProgramCopy> b;
  const Step steps[] = {
      {"B starts", [&] { b = std::make_unique<ProgramCopy>(COPY); return std::string("started"); }, "started"},
      {"B on", [&] { return b->ask("on"); }, "ERR " + std::string(MODE_HELD_ELSEWHERE)},
      {"B off", [&] { return b->ask("off"); }, "OK null"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(step.act(), step.answer);
    show(step.what);
    EXPECT_EQ(rules(), MODE_RULES);      // A's, untouched
    EXPECT_EQ(a.ask("note"), NO_NOTE);  // and A's status says they are fine
  }

  EXPECT_EQ(a.ask("off"), "OK null");
  show("A off");
  EXPECT_EQ(rules(), std::vector<std::string>{});
  // With A's mode off, B may hold the mode; its "off" leaves nothing behind.
  EXPECT_EQ(b->ask("on"), R"(OK {"enabled":true})");
  show("B on");
  EXPECT_EQ(rules(), MODE_RULES);
  EXPECT_EQ(b->ask("off"), "OK null");
  show("B off");
  EXPECT_EQ(rules(), std::vector<std::string>{});

  // A copy killed with its mode on leaves its rules; the next copy's start removes them.
  EXPECT_EQ(a.ask("on"), R"(OK {"enabled":true})");
  a.kill();
  show("A crashes");
  EXPECT_EQ(rules(), MODE_RULES);
  b.reset();
  ProgramCopy next(COPY);
  show("B starts");
  EXPECT_EQ(rules(), std::vector<std::string>{});
}

}  // namespace
}  // namespace quorvant::remote
