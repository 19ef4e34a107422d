// Maintenance mode through its commands: the login check, a second start, the firewall rules by
// elevation and outcome, taken ports, the status, admission and the throttle per source, and a
// whole session that the owner ends.
#include <regex>

#include "host_mode_fixture.h"
#include "platform/env.h"
#include "platform/udp_socket.h"
#include "platform/winsim/machine_document.h"
#include "remote/helper_session.h"
#include "remote/host_admission.h"
#include "remote/host_session.h"

namespace quorvant::remote {
namespace {

using namespace std::chrono_literals;
using fixture::HELLO;
using fixture::HostModeTest;
using fixture::OWNER_LOGIN;
using testing::eventually;
using fixture::port_of;
using Calls = std::vector<std::vector<std::string>>;

// Only the password varies and the login stays the fixture's owner, so a failed start with this
// object comes down to the password.
Json login_with(const char* password) { return {{"login", fixture::OWNER}, {"password", password}}; }

// The netsh arguments of one host rule for this executable.
std::vector<std::string> host_rule(std::vector<std::string> middle) {
  // Tests compare whole argument lists, so the order matters: the fixed head, then the caller's
  // middle, then the program path last. value() throws if the executable path can't be read.
  std::vector<std::string> items{"advfirewall", "firewall", "add", "rule", "name=Quorvant maintenance"};
  items.insert(items.end(), middle.begin(), middle.end());
  items.push_back("program=" + platform::current_exe_path().value());
  return items;
}
// Deletion goes by name alone. The rules built by host_rule carry this same name, so one call
// covers them all, whatever port an earlier start used.
const std::vector<std::string> DELETE_RULES = {"advfirewall", "firewall", "delete", "rule", "name=Quorvant maintenance"};
// The order is part of the expectation: the old rules go first, then three are added. Only the TCP
// allow rule names the port, so another port changes one of the four calls.
Calls rules_for(std::uint16_t port) {
  return {DELETE_RULES,
          host_rule({"dir=in", "action=allow", "protocol=TCP", "localport=" + std::to_string(port), "remoteip=localsubnet",
                     "profile=private,domain"}),
          host_rule({"dir=in", "action=block", "protocol=TCP", "profile=public"}),
          host_rule({"dir=in", "action=allow", "protocol=UDP", "profile=any"})};
}

// The fallback document holds an empty array, so size() and empty() also work when no rule has
// ever been written.
Json stored_rules() {
  return platform::read_machine_document("firewall.json", [] { return Json{{"rules", Json::array()}}; })["rules"];
}

// The listener is a temporary that closes when the expression ends, so the probe doesn't keep the
// port it has just tested.
bool tcp_port_free(std::uint16_t port) { return platform::TcpListener::bind({"0.0.0.0", port}).has_value(); }

TEST_F(HostModeTest, WrongPasswordFailsFirstAndASecondStartChangesNothing) {
  // The wrong password comes first, while the mode is off. The empty netsh log and the off status
  // then show that the login is checked before anything on the machine is touched.
  EXPECT_EQ(start(login_with("wrong password")).error(), BAD_LOGIN_MESSAGE);
  EXPECT_TRUE(netsh_calls().empty());
  EXPECT_FALSE(info()["enabled"].get<bool>());

  auto first = start();
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE((*first)["enabled"].get<bool>());
  // The password is still checked while the mode is on: a start that will change nothing must not
  // hand the status and its code to a wrong login.
  EXPECT_EQ(start(login_with("wrong password")).error(), BAD_LOGIN_MESSAGE);
  size_t calls = netsh_calls().size();
  Json again = OWNER_LOGIN;
  // The second start differs from the first by a relay, so the equal code and port below show that
  // the running mode is kept and not restarted with the new settings.
  again["relay"] = "relay.test:3478";
  auto second = start(again);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)["code"], (*first)["code"]);
  EXPECT_EQ((*second)["port"], (*first)["port"]);
  EXPECT_EQ(netsh_calls().size(), calls);
  // Two starts succeeded, but only the one that turned the mode on wrote this line.
  EXPECT_EQ(log_count("Quorvant | Режим обслуживания включён, порт " + std::to_string(port_of(*first)) + " | true"), 1u);
}

TEST_F(HostModeTest, StopAndKickWhileOffAnswerNullAndChangeNothing) {
  for (const char* name : {"service_host_stop", "service_host_kick"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(shell::invoke_command(name, Json::object()).value(), Json(nullptr));
  }
  EXPECT_TRUE(netsh_calls().empty());
  // Comparing the compact text pins the key order and the exact off values too: port 0, an empty
  // code and nulls. The empty log shows that neither command wrote a line.
  EXPECT_EQ(core::to_compact(info()),
            R"({"enabled":false,"port":0,"code":"","addresses":[],"session":null,"firewall":null,"internet":null,"log":[]})");
}

TEST_F(HostModeTest, FirewallRulesFollowElevationAndTheirOwnOutcome) {
  const std::string refused = "Групповая политика не разрешает это правило.";
  struct Case {
    const char* what;
    bool elevated;
    Json failures;
    Json note;
    // Whether the stop is expected to call netsh at all. It is false without elevation and also in
    // the refused case, where the start reported a failure.
    bool stop_deletes;
    // Three rules are added by a full start. With the UDP one refused, two TCP rules remain, and
    // as that stop makes no delete call, 2 are still stored. It is the last case, so they reach no
    // other.
    size_t rules_left;  // after the stop
  } cases[] = {
      {"not elevated", false, Json::array(), NO_ADMIN_NOTE, false, 0},
      {"elevated", true, Json::array(), nullptr, true, 0},
      {"the UDP rule refused", true,
       Json::array({{{"tool", "netsh.exe"}, {"contains", "protocol=UDP"}, {"exitCode", 1}, {"output", "\r\n" + refused + "\r\n\r\n"}}}),
       "Правило брандмауэра не добавлено: " + refused, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Elevation and tool failures are set before start(), because the start is what runs netsh and
    // meets them.
    set_machine_setting("elevated", c.elevated);
    set_machine_setting("toolFailures", c.failures);
    ASSERT_TRUE(eventually([] { return tcp_port_free(HOST_PORT); }));  // the last case's listener has gone
    std::filesystem::remove(machine() / "calls.log");
    auto status = start();
    ASSERT_TRUE(status) << status.error();
    // In the refused case the tool's output has blank lines around its text, while the expected
    // note holds just the text after the prefix, so the output must be trimmed.
    EXPECT_EQ((*status)["firewall"], c.note);
    EXPECT_EQ(port_of(*status), HOST_PORT);
    // The refused case expects all four calls as well: a refused call is still recorded, and UDP
    // is the last of them.
    EXPECT_EQ(netsh_calls(), c.elevated ? rules_for(HOST_PORT) : Calls{});

    // The log is emptied again so that the next comparison sees the stop's calls without those of
    // the start.
    std::filesystem::remove(machine() / "calls.log");
    EXPECT_EQ(shell::invoke_command("service_host_stop", Json::object()).value(), Json(nullptr));
    EXPECT_EQ(netsh_calls(), (c.stop_deletes ? Calls{DELETE_RULES} : Calls{}));
    EXPECT_EQ(stored_rules().size(), c.rules_left);
    EXPECT_FALSE(info()["enabled"].get<bool>());
  }
}

TEST_F(HostModeTest, TakenTcpPortGivesAnotherPortWithTheRulesRewrittenForIt) {
  // This listener lives until the end of the test, so the usual port stays taken throughout the
  // start.
  auto taken = platform::TcpListener::bind({"0.0.0.0", HOST_PORT});
  ASSERT_TRUE(taken);
  auto status = start();
  ASSERT_TRUE(status) << status.error();
  std::uint16_t port = port_of(*status);
  EXPECT_NE(port, HOST_PORT);
  EXPECT_NE(port, 0);
  // Eight calls are expected. The rules are first written for the usual port, then all four calls
  // repeat for the port really bound, and the delete that opens the second set removes the first.
  Calls expected = rules_for(HOST_PORT);
  for (auto& call : rules_for(port)) expected.push_back(call);
  EXPECT_EQ(netsh_calls(), expected);
  EXPECT_EQ((*status)["firewall"], nullptr);
  EXPECT_EQ(port_of(info()), port);
  EXPECT_EQ(log_count("Quorvant | Режим обслуживания включён, порт " + std::to_string(port) + " | true"), 1u);
  // A real connection proves that the reported port is the one being listened on.
  EXPECT_TRUE(platform::TcpStream::connect({"127.0.0.1", port}, 30000ms));
}

// "Off" answers with the LAN port free: a start right after it, in this copy or another, binds
// the same port, and so its rules name the port the owner saw before.
TEST_F(HostModeTest, OffAnswersWithTheLanPortFreeForTheNextStart) {
  // Repeating matters: from the second round on, start() itself follows directly on a stop and
  // must get the same port.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto status = start();
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(port_of(*status), HOST_PORT);
    EXPECT_EQ(shell::invoke_command("service_host_stop", Json::object()).value(), Json(nullptr));
    // There is no waiting here on purpose: the port must be free when the command returns. The
    // probe's own listener closes with this statement, so the next round can bind.
    EXPECT_TRUE(platform::TcpListener::bind({"0.0.0.0", HOST_PORT})) << "the port stayed bound after off";
  }
}

TEST_F(HostModeTest, StatusShowsTheGroupedCodeAndTheNewestLogFirst) {
  auto status = start();
  ASSERT_TRUE(status) << status.error();
  std::vector<std::string> keys;
  for (const auto& [key, value] : status->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"enabled", "port", "code", "addresses", "session", "firewall", "internet", "log"}));
  std::string code = (*status)["code"];
  EXPECT_TRUE(std::regex_match(code, std::regex("([A-HJ-NP-Z2-9]{4}-){3}[A-HJ-NP-Z2-9]{4}"))) << code;
  EXPECT_EQ((*status)["session"], nullptr);
  EXPECT_EQ((*status)["log"][0]["what"], "Режим обслуживания включён, порт " + std::to_string(port_of(*status)));

  // Entries 0 to 149 are written and the status shows the newest 100, so index 0 is 149 and index
  // 99 is 149 - 99 = 50. The start's own line is older and drops out of view.
  for (int i = 0; i < 150; ++i) service_log_append("Quorvant", "запись " + std::to_string(i), true);
  Json log = info()["log"];
  ASSERT_EQ(log.size(), 100u);
  EXPECT_EQ(log[0]["what"], "запись 149");
  EXPECT_EQ(log[99]["what"], "запись 50");

  EXPECT_EQ(shell::invoke_command("service_host_stop", Json::object()).value(), Json(nullptr));
  Json off = info();
  EXPECT_FALSE(off["enabled"].get<bool>());
  EXPECT_EQ(off["code"], "");
  EXPECT_EQ(off["log"][0]["what"], "Режим обслуживания выключен");
  EXPECT_EQ(off["log"][0]["ok"], true);
}

TEST_F(HostModeTest, IdleCountdownFollowsTheSessionClockAndStopsAtZero) {
  options_.timing.poll = 30s;  // the session looks at its idle limit only between polls
  set_host_mode_options(options_);
  page_allows();
  auto status = start();
  ASSERT_TRUE(status) << status.error();
  // The qualified name is needed: inside its own initializer, helper already means the variable
  // being declared and hides the fixture's method.
  auto helper = fixture::HostModeTest::helper("127.0.0.1", port_of(*status), (*status)["code"]);
  ASSERT_TRUE(helper) << helper.error().text;
  ASSERT_TRUE(send_message(*helper, HELLO));
  auto accept = recv_message(*helper, 60s);
  ASSERT_TRUE(accept && *accept && (**accept)["ok"] == true);
  // The accept can arrive before the session is published. Moving the clock before then would let
  // the session start from the later time and spoil the numbers below.
  ASSERT_TRUE(eventually([] { return info()["session"] != nullptr; }));

  // Half a second into a 900 s limit leaves 899.5 s, shown rounded down as 899.
  advance(500ms);
  Json session = info()["session"];
  EXPECT_EQ(session["idleLeft"], 899);
  EXPECT_EQ(session["peer"]["login"], "anna");
  EXPECT_EQ(session["peer"]["ip"], "127.0.0.1");
  EXPECT_EQ(session["peer"]["path"], "tcp");
  EXPECT_TRUE(std::regex_match(session["since"].get<std::string>(), std::regex("\\d\\d:\\d\\d:\\d\\d")));
  // 0.5 s + 899.5 s is exactly 900 s, so the countdown reaches 0. The hour added next would make
  // it negative if it weren't held at zero.
  advance(899500ms);
  EXPECT_EQ(info()["session"]["idleLeft"], 0);
  advance(3600s);
  EXPECT_EQ(info()["session"]["idleLeft"], 0);
  ASSERT_TRUE(send_message(*helper, Json{{"bye", true}}));
}

TEST_F(HostModeTest, WhileASessionRunsASecondConnectionIsClosedWithoutALogLine) {
  page_allows();
  auto status = start();
  ASSERT_TRUE(status) << status.error();
  std::uint16_t port = port_of(*status);
  std::string code = (*status)["code"];
  auto first = helper("127.0.0.1", port, code);
  ASSERT_TRUE(first) << first.error().text;
  ASSERT_TRUE(send_message(*first, HELLO));
  ASSERT_TRUE(recv_message(*first, 60s).value());
  // The session's own lines are written once it has started.
  ASSERT_TRUE(eventually([] { return log_count("anna (127.0.0.1) | Подключился | true") == 1; }));
  auto lines = log_lines();

  // The code is right and the address is new, so neither a bad code nor the throttle explains the
  // refusal: the running session does.
  EXPECT_FALSE(helper("127.0.0.4", port, code));
  EXPECT_EQ(log_lines(), lines);
  // The first session must still answer after the refused attempt.
  ASSERT_TRUE(send_message(*first, Json{{"cmd", "ping"}, {"id", 1}}));
  EXPECT_EQ(recv_message(*first, 60s).value(), (Json{{"id", 1}, {"ok", true}, {"result", {{"pong", true}}}}));
}

TEST_F(HostModeTest, FiveFailedHandshakesPauseOnlyTheirSourceAndASuccessResetsIt) {
  auto status = start();
  ASSERT_TRUE(status) << status.error();
  std::uint16_t port = port_of(*status);
  std::string code = (*status)["code"];
  auto host = shared();
  // Waits until the host counts no open connection, so one attempt is over before the next begins
  // or the log is read.
  auto idle = [&] { return eventually([&] { return host->connections.load() == 0; }); };
  auto fail_from = [&](const char* source) {
    EXPECT_FALSE(helper(source, port, "AAAA-BBBB-CCCC-DDDD"));
    EXPECT_TRUE(idle());
  };
  // The helper closes without sending a hello, so the handshake alone counts as the success that
  // resets the source.
  auto succeed_from = [&](const char* source) {
    auto session = helper(source, port, code);
    EXPECT_TRUE(session) << source;
    if (session) session->close();
    EXPECT_TRUE(idle());
  };
  const std::string pause_line = "Quorvant | " + std::string(THROTTLE_TEXT) + " | false";
  // Refusals are counted per source and minute in one line.
  auto rejected = [](int count) {
    std::string what = "Отклонено: неверный код сопряжения";
    // A single refusal has no suffix. From the second on, the line carries the running count.
    if (count > 1) what += " (за минуту: " + std::to_string(count) + ")";
    return "127.0.0.2 | " + what + " | false";
  };

  for (int i = 0; i < 4; ++i) fail_from("127.0.0.2");
  EXPECT_EQ(log_count(pause_line), 0u);
  fail_from("127.0.0.2");
  // Five refusals share one line whose count has reached 5, and the fifth also writes the pause
  // line.
  EXPECT_EQ(log_count(rejected(5)), 1u);
  EXPECT_EQ(log_count(pause_line), 1u);

  EXPECT_FALSE(helper("127.0.0.2", port, code));  // paused: closed at once, nothing logged
  EXPECT_TRUE(idle());
  EXPECT_EQ(log_count(rejected(5)), 1u);
  succeed_from("127.0.0.3");

  // Moving the host's clock by 30 s is enough to end the pause, as the next attempt from the same
  // source succeeds.
  advance(30s);
  succeed_from("127.0.0.2");
  for (int i = 0; i < 4; ++i) fail_from("127.0.0.2");
  EXPECT_EQ(log_count(pause_line), 1u);  // the success started the count anew
  // 5 + 4 = 9: the attempt closed during the pause wasn't counted, and the success reset the
  // throttle but not the count in the log line.
  EXPECT_EQ(log_count(rejected(9)), 1u);
  succeed_from("127.0.0.2");
}

TEST_F(HostModeTest, OwnerStartsHelperPingsAndOwnerKicks) {
  page_allows();
  auto status = start();
  ASSERT_TRUE(status) << status.error();
  auto session = helper("127.0.0.1", port_of(*status), (*status)["code"]);
  ASSERT_TRUE(session) << session.error().text;
  ASSERT_TRUE(send_message(*session, HELLO));
  auto accept = recv_message(*session, 60s);
  ASSERT_TRUE(accept && *accept);
  EXPECT_EQ((**accept)["ok"], true);
  ASSERT_TRUE(send_message(*session, Json{{"cmd", "ping"}, {"id", 1}}));
  EXPECT_EQ(recv_message(*session, 60s).value(), (Json{{"id", 1}, {"ok", true}, {"result", {{"pong", true}}}}));

  EXPECT_EQ(shell::invoke_command("service_host_kick", Json::object()).value(), Json(nullptr));
  // The kicked helper is told the reason in a last message before the connection ends.
  EXPECT_EQ(recv_message(*session, 60s).value(), (Json{{"bye", true}, {"reason", END_KICKED}}));
  // The farewell can reach the helper before the host clears its session, hence the wait. A kick
  // ends the session and leaves the mode on.
  EXPECT_TRUE(eventually([] { return info()["session"] == nullptr; }));
  EXPECT_TRUE(info()["enabled"].get<bool>());
}

// The helper side's rule: the elevation is probed by the call itself.
TEST_F(HostModeTest, HelperRuleIsReplacedOrDeletedOnlyWhenElevated) {
  // The name differs from that of the host rules, so deleting one side's rules by name leaves the
  // other's in place.
  const std::vector<std::string> remove = {"advfirewall", "firewall", "delete", "rule", "name=Quorvant maintenance (helper)"};
  const std::vector<std::string> add = {"advfirewall", "firewall", "add", "rule", "name=Quorvant maintenance (helper)",
                                        "dir=in", "action=allow", "protocol=UDP", "profile=any",
                                        "program=" + platform::current_exe_path().value()};
  // The elevated round ends with its rule deleted, so the round without elevation starts from an
  // empty store and can expect zero.
  for (bool elevated : {true, false}) {
    SCOPED_TRACE(elevated);
    set_machine_setting("elevated", elevated);
    std::filesystem::remove(machine() / "calls.log");
    ensure_helper_firewall_rule(true);
    // Deleting before adding keeps repeated calls from piling up copies, so one rule is stored
    // afterwards.
    EXPECT_EQ(netsh_calls(), (elevated ? Calls{remove, add} : Calls{}));
    EXPECT_EQ(stored_rules().size(), elevated ? 1u : 0u);
    std::filesystem::remove(machine() / "calls.log");
    ensure_helper_firewall_rule(false);
    EXPECT_EQ(netsh_calls(), (elevated ? Calls{remove} : Calls{}));
    EXPECT_TRUE(stored_rules().empty());
  }
}

}  // namespace
}  // namespace quorvant::remote
