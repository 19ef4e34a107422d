// The helper side's connect, reconnect and end against a scripted host process.
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/json.h"
#include "platform/env.h"
#include "platform/socket.h"
#include "remote/account.h"
#include "remote/helper_calls.h"
#include "remote/helper_session.h"
#include "shell/command.h"
#include "helper_fixture.h"
#include "support/eventually.h"
#include "support/net_peers.h"

namespace quorvant::remote {
namespace {

using namespace std::chrono_literals;
using fixture::accept_message;
using fixture::ScriptedHost;
using fixture::LOGIN;
using fixture::PASSWORD;
using Kinds = std::vector<std::string>;
using quorvant::testing::eventually;

// The two tokens differ only in their last character, so a test can tell which accept a later
// resume was built from.
const std::string TOKEN1 = "ABCDEFGHJKLMNPQRSTUVWXY1";
const std::string TOKEN2 = "ABCDEFGHJKLMNPQRSTUVWXY2";

// Runs a program of the lo-only frame (ip, nft); true when it ended with 0.
bool run_tool(const std::string& program, const std::string& line) {
  // The command line repeats the program's name as its first word ("ip addr add ..."), while the
  // full path is passed separately.
  platform::ChildCommand command{program, line, {}};
  command.options.err = platform::Stdio::pipe;
  auto run = platform::run_captured(command);
  // EXPECT only records the failure, with the tool's own error output or the reason it could not
  // be run. Callers wrap the returned value in ASSERT_TRUE to stop the test.
  EXPECT_TRUE(run && run->exit_code == 0) << line << ": " << (run ? run->err : run.error());
  return run && run->exit_code == 0;
}

class HelperSessionTest : public fixture::HelperTest {
 protected:
  // The hello the host printed: the account's identity and no resume token.
  void expect_first_hello(const Json& hello) {
    // The whole object is compared, so an extra key such as "resume" fails the check too. A
    // missing COMPUTERNAME counts as an empty "pc".
    EXPECT_EQ(hello, (Json{{"avatar", ""},
                           {"cabinet", cabinet_},
                           {"hello", true},
                           {"login", LOGIN},
                           {"pc", platform::get_env("COMPUTERNAME").value_or("")}}));
  }
  bool helper_rule_added() const {
    // Word 2 of a recorded call is the verb and word 4 the rule's name, as in "advfirewall
    // firewall add rule name=...". The size check keeps shorter calls from being indexed past
    // their end.
    for (const auto& call : netsh_calls())
      if (call.size() > 4 && call[2] == "add" && call[4] == "name=Quorvant maintenance (helper)") return true;
    return false;
  }
};

// Each address must be dialled directly: without a port it means 47615, IPv6 stands in brackets,
// and blanks or tabs around it are ignored. No case may reach the search, although a relay is
// given.
TEST_F(HelperSessionTest, AnAddressConnectsOnItsPortOrOn47615) {
  QUORVANT_REQUIRE_NET_FRAME();  // port 47615 is the test's own there
  struct Case {
    const char* bind;
    std::string addr;  // "{port}" becomes the host's port
  } cases[] = {
      {"127.0.0.1:47615", "127.0.0.1"},
      {"127.0.0.1:0", "  127.0.0.1:{port}\t"},
      {"[::1]:0", "[::1]:{port}"},
      {"[::1]:47615", "[::1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    // The host prints "accepted" and then each message it receives. The last "recv" is there to
    // read the bye; without it the script would end before the disconnect could be seen.
    ScriptedHost host({"accept", "handshake", "recv", accept_message(TOKEN1), "recv"}, c.bind);
    std::string addr = c.addr;
    // A bind to port 0 gets its number only once the host runs, so the address is completed here;
    // with port 40001, "[::1]:{port}" becomes "[::1]:40001". The 6 is the length of "{port}".
    if (auto at = addr.find("{port}"); at != std::string::npos) addr.replace(at, 6, std::to_string(host.port()));
    // Events pile up over the cases of one test, so the count before the connect marks where this
    // case's own events begin.
    size_t events_before = client_events().size();

    auto connected = connect(addr, fixture::CODE, "relay.example:3478");
    ASSERT_TRUE(connected) << connected.error();
    EXPECT_EQ(*connected, (Json{{"host", fixture::owner_identity()}, {"path", "tcp"}}));
    EXPECT_EQ(host.next_line(), "accepted");
    expect_first_hello(host.next_message());
    Kinds kinds = event_kinds();
    EXPECT_EQ(Kinds(kinds.begin() + static_cast<long>(events_before), kinds.end()),
              (Kinds{"progress connect", "progress consent"}));
    EXPECT_TRUE(slot_filled());

    EXPECT_EQ(shell::invoke_command("service_disconnect", Json::object()), Json(nullptr));
    EXPECT_EQ(host.next_line(), R"({"bye":true})");
    EXPECT_EQ(host.finish(), 0);
    EXPECT_FALSE(slot_filled());
  }
  // Checked once after the loop, so it covers all four cases: a direct TCP connection neither
  // searches nor opens the firewall for the helper.
  EXPECT_EQ(search_.calls(), 0u);
  EXPECT_FALSE(helper_rule_added());
}

// The link-local IPv6 address of `device` (in namespace `ns`, or the test's own when empty) once
// its duplicate check is over, with the device's index; nullopt when it has none within the wait limit.
std::optional<std::pair<std::string, int>> settled_link_local(const std::string& ns, const std::string& device) {
  // Inside a namespace the same binary is run as "ip netns exec <ns> ip ...", which starts a
  // second ip in there.
  std::string prefix = ns.empty() ? "ip" : "ip netns exec " + ns + " ip";
  std::optional<std::pair<std::string, int>> settled;
  // The kernel's duplicate check has no event to wait on.
  (void)eventually([&] {
    auto run = platform::run_captured({"/usr/sbin/ip", prefix + " -6 -o addr show dev " + device + " scope link", {}});
    std::string out = run ? run->out : "";
    size_t at = out.find("inet6 fe80::");
    // An address still marked tentative is not usable yet, so the poll goes on until the mark is
    // gone.
    if (at == std::string::npos || out.find("tentative") != std::string::npos) return false;
    // From "5: lan0 inet6 fe80::1/64 scope link", skipping the 6 characters of "inet6 " and
    // stopping at the slash gives "fe80::1". The atoi below stops at the first colon and gives 5.
    std::string address = out.substr(at + 6, out.find('/', at) - at - 6);
    settled.emplace(address, std::atoi(out.c_str()));  // "<index>: <device> inet6 ..."
    return true;
  });
  return settled;
}

// A link-local address is ambiguous without an interface, so only the form with brackets and an
// interface index may connect. The two forms without an index must end in the search instead.
TEST_F(HelperSessionTest, ALinkLocalAddressNeedsBracketsAndItsInterface) {
  QUORVANT_REQUIRE_NET_FRAME();
  // Declared before the topology is raised, so that a failed ASSERT, which returns early, still
  // takes it down. Locals are destroyed in reverse order, so the host declared later goes first.
  struct Down {
    ~Down() { (void)quorvant::testing::nat_topology("down"); }
  } down;
  ASSERT_TRUE(quorvant::testing::nat_topology("lan"));
  auto own = settled_link_local("", "lan0");
  auto neighbour = settled_link_local("neighbour", "lan1");
  ASSERT_TRUE(own && neighbour);
  // The host is the LAN neighbour; the helper reaches it over its own link lan0.
  ScriptedHost host({"accept", "handshake", "recv", accept_message(TOKEN1), "recv"}, "[::]:0", fixture::CODE,
                    {"/usr/sbin/ip", "netns", "exec", "neighbour"});
  std::string port = std::to_string(host.port());
  // The script has a single "accept", so if either of these forms got through, the scoped connect
  // below would find no host waiting for it.
  for (const std::string& addr : {neighbour->first + ":" + port, "[" + neighbour->first + "]:" + port}) {
    SCOPED_TRACE(addr);
    EXPECT_EQ(connect(addr), std::unexpected(std::string(fixture::SEARCH_FAILED)));
  }
  // The index after "%" is that of the helper's own interface lan0, not of the neighbour's lan1,
  // since it picks the link to send on. The result looks like "[fe80::1%5]:40001".
  std::string scoped = "[" + neighbour->first + "%" + std::to_string(own->second) + "]:" + port;
  auto connected = connect(scoped);
  ASSERT_TRUE(connected) << scoped << ": " << connected.error();
  EXPECT_EQ((*connected)["path"], "tcp");
  EXPECT_EQ(host.next_line(), "accepted");
  expect_first_hello(host.next_message());
  client_disconnect();
  EXPECT_EQ(host.next_line(), R"({"bye":true})");
  // These are the two unscoped tries above; the scoped connect added none.
  EXPECT_EQ(search_.calls(), 2u);
}

// Whatever the reason an address fails, be it a name, a foreign network, silence, a refusal or a
// bad port, the helper must go on to the search, and the caller sees the search's error rather
// than the socket's.
TEST_F(HelperSessionTest, AnAddressThatCannotBeReachedLeadsToTheSearch) {
  QUORVANT_REQUIRE_NET_FRAME();  // addresses and packet filters of the test's own namespace
  // A listener on a documentation address that is not local: nothing may reach it.
  ASSERT_TRUE(run_tool("/usr/sbin/ip", "ip addr add 198.51.100.7/32 dev lo"));
  // With the address on lo this listener could really be reached, so an empty accept queue at the
  // end shows that the helper did not dial it, not merely that dialling failed.
  auto outside = platform::TcpListener::bind({"198.51.100.7", 0});
  ASSERT_TRUE(outside);
  // A loopback port whose packets are dropped, so the connect gets no answer at all.
  auto silent = platform::TcpListener::bind({"127.0.0.1", 0});
  ASSERT_TRUE(silent);
  // The listener stays open for the whole test, so the port remains taken; the rule below drops
  // packets before it sees them, and the connect has to run into its time bound.
  std::uint16_t dropped = silent->local_address()->port;
  // The order matters: the chain needs its table and the rule needs its chain. The input hook is
  // what makes the chain see arriving packets.
  ASSERT_TRUE(run_tool("/usr/sbin/nft", "nft add table inet helpertest"));
  ASSERT_TRUE(run_tool("/usr/sbin/nft", "nft add chain inet helpertest in { type filter hook input priority 0 ; }"));
  ASSERT_TRUE(run_tool("/usr/sbin/nft", "nft add rule inet helpertest in tcp dport " + std::to_string(dropped) + " drop"));
  // A port nobody listens on: refused at once.
  std::uint16_t closed = platform::TcpListener::bind({"127.0.0.1", 0})->local_address()->port;

  const std::string cases[] = {
      "owner-pc",
      "owner-pc:47615",
      "198.51.100.7:" + std::to_string(outside->local_address()->port),
      "127.0.0.1:" + std::to_string(dropped),
      "127.0.0.1:" + std::to_string(closed),
      "127.0.0.1:70000",
  };
  for (const std::string& addr : cases) {
    SCOPED_TRACE(addr);
    size_t events_before = client_events().size();
    size_t searches = search_.calls();
    auto connected = connect(addr, fixture::CODE, "relay.example:3478");
    EXPECT_EQ(connected, std::unexpected(std::string(fixture::SEARCH_FAILED)));
    // ASSERT rather than EXPECT, because back() on the next line needs at least one recorded
    // search.
    ASSERT_EQ(search_.calls(), searches + 1);
    EXPECT_EQ(search_.relays().back(), "relay.example:3478");
    Kinds kinds = event_kinds();
    EXPECT_EQ(Kinds(kinds.begin() + static_cast<long>(events_before), kinds.end()),
              (Kinds{"progress connect", "progress search"}));
    EXPECT_FALSE(slot_filled());
  }
  // A connection waits in the listener's queue until it is accepted, so a single look without
  // waiting, after all cases, would still find one made earlier.
  EXPECT_FALSE(outside->accept(0ms)) << "a connection reached the outside address";
  // The search ran for each of these cases, yet no rule was added: a given address does not ask
  // for one, even when it leads to the search.
  EXPECT_FALSE(helper_rule_added());
}

TEST_F(HelperSessionTest, ABlankRelayMeansNone) {
  for (const Json& relay : {Json(nullptr), Json("   ")}) {
    EXPECT_FALSE(connect("", fixture::CODE, relay));
  }
  // The third form leaves the "relay" key out altogether, so null, blanks and a missing key must
  // all reach the search as no relay.
  EXPECT_FALSE(shell::invoke_command(
      "service_connect", Json{{"addr", " "}, {"code", fixture::CODE}, {"login", LOGIN}, {"password", PASSWORD}}));
  EXPECT_EQ(search_.relays(), (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt, std::nullopt}));
}

// Once TCP has connected, a failed handshake or a missing consent is the answer, and the search
// must not be tried after it. "progress consent" appears only in the cases whose handshake
// succeeded, so the event list also shows how far each one came.
TEST_F(HelperSessionTest, HandshakeAndConsentFailuresAfterATcpConnectAreFinal) {
  struct Case {
    const char* what;
    std::vector<std::string> steps;
    const char* code;
    // Only the wait under test is cut to 500 ms; the other stays at 20 s, so that the error cannot
    // come from the wrong bound.
    std::chrono::milliseconds handshake_read, consent_wait;
    std::string error;
    Kinds kinds;
  } cases[] = {
      {"another code: the host never answers", {"accept", "handshake"}, fixture::OTHER_CODE, 20s, 20s,
       NO_ANSWER_MESSAGE, {"progress connect"}},
      {"an answer made with another key", {"accept", "other-key", "silent"}, fixture::CODE, 20s, 20s, WRONG_CODE_MESSAGE,
       {"progress connect"}},
      {"no answer to the handshake", {"accept", "silent"}, fixture::CODE, 500ms, 20s, NO_ANSWER_MESSAGE,
       {"progress connect"}},
      {"the owner refuses", {"accept", "handshake", "recv", R"({"ok":false,"reason":"Владелец ПК не разрешил подключение"})", "silent"},
       fixture::CODE, 20s, 20s, "Владелец ПК не разрешил подключение", {"progress connect", "progress consent"}},
      {"a refusal without a reason", {"accept", "handshake", "recv", R"({"ok":false,"reason":7})", "silent"},
       fixture::CODE, 20s, 20s, REFUSED_MESSAGE, {"progress connect", "progress consent"}},
      {"an answer that is no accept", {"accept", "handshake", "recv", R"({"ok":"true"})", "silent"}, fixture::CODE,
       20s, 20s, REFUSED_MESSAGE, {"progress connect", "progress consent"}},
      {"the owner does not answer", {"accept", "handshake", "recv", "silent"}, fixture::CODE, 20s, 500ms,
       OWNER_SILENT_MESSAGE, {"progress connect", "progress consent"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starting from a fresh copy keeps one case's short wait out of the next.
    HelperTiming timing = fast_timing();
    timing.handshake_read = c.handshake_read;
    timing.consent_wait = c.consent_wait;
    set_helper_timing(timing);
    ScriptedHost host(c.steps, "127.0.0.1:0", c.code);
    size_t events_before = client_events().size();
    EXPECT_EQ(connect(host.address()), std::unexpected(c.error));
    Kinds kinds = event_kinds();
    EXPECT_EQ(Kinds(kinds.begin() + static_cast<long>(events_before), kinds.end()), c.kinds);
    EXPECT_FALSE(slot_filled());
    host.kill();
  }
  EXPECT_EQ(search_.calls(), 0u);
}

// A host that resets a try unread (as it turns tries away past its bound on starts) never
// checked the code: the helper tries again on a new connection while its connection time (the
// connect's and the handshake read's bounds) lasts, then says the PC is busy, never that the
// code is wrong.
TEST_F(HelperSessionTest, ATryTurnedAwayUnreadIsMadeAgainWhileTheConnectionTimeLasts) {
  // The connection time here is 500 ms + 1500 ms = 2 s, long enough for several tries and short
  // enough to wait out in the second part.
  HelperTiming timing = fast_timing();
  timing.tcp_connect = 500ms;
  timing.handshake_read = 1500ms;
  set_helper_timing(timing);
  {
    SCOPED_TRACE("two tries turned away, then a session");
    ScriptedHost host({"accept", "reset", "accept", "reset", "accept", "handshake", "recv", accept_message(TOKEN1), "recv"});
    auto connected = connect(host.address());
    ASSERT_TRUE(connected) << connected.error();
    EXPECT_EQ((*connected)["path"], "tcp");
    // All three connections are accepted, but the two reset ones yield no hello, so these lines
    // come in a row before the first message. The page sees one "progress connect" for the three
    // tries.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(host.next_line(), "accepted");
    expect_first_hello(host.next_message());
    EXPECT_EQ(event_kinds(), (Kinds{"progress connect", "progress consent"}));
    ASSERT_TRUE(shell::invoke_command("service_disconnect", Json::object()));
  }
  {
    SCOPED_TRACE("every try turned away");
    std::vector<std::string> steps;
    // Room for 200 tries: within the 2 s the script would run out only if they came faster than
    // one every 10 ms.
    for (int i = 0; i < 200; ++i) steps.insert(steps.end(), {"accept", "reset"});
    ScriptedHost host(steps);
    auto connected = connect(host.address());
    // A success is turned into the word "connected", so that an unexpected one shows up readably
    // in the failure output.
    EXPECT_EQ(connected ? "connected" : connected.error(), HOST_BUSY_MESSAGE);
    EXPECT_EQ(host.next_line(), "accepted");
    EXPECT_EQ(host.next_line(), "accepted");  // tried again
    EXPECT_FALSE(slot_filled());
    host.kill();
  }
  EXPECT_EQ(search_.calls(), 0u);
}

TEST_F(HelperSessionTest, TheLoginCheckComesBeforeTheOpenSessionEnds) {
  ScriptedHost host({"accept", "handshake", "recv", accept_message(TOKEN1), "recv"});
  ASSERT_TRUE(connect(host.address()));
  // A wrong password must be turned down before anything else happens. If the old session were
  // closed first, a mere typo would cost the user a working connection.
  EXPECT_EQ(connect("", fixture::CODE, nullptr, "не тот пароль"), std::unexpected(std::string(BAD_LOGIN_MESSAGE)));
  EXPECT_TRUE(slot_filled());
  EXPECT_EQ(client_info()["connected"], true);
  EXPECT_EQ(search_.calls(), 0u);
  client_disconnect();
  EXPECT_EQ(host.next_line(), "accepted");
  host.next_message();  // the hello
  EXPECT_EQ(host.next_line(), R"({"bye":true})");
}

TEST_F(HelperSessionTest, AHelloCarriesTheAvatarOnlyUpTo40000Bytes) {
  for (size_t size : {size_t{40000}, size_t{40001}}) {
    SCOPED_TRACE(size);
    // The prefix is 22 characters long, so 40000 gives 39978 letters and a string of exactly 40000
    // bytes.
    std::string avatar = "data:image/png;base64," + std::string(size - 22, 'A');
    ASSERT_TRUE(set_avatar(avatar));
    ScriptedHost host({"accept", "handshake", "recv", accept_message(TOKEN1), "recv"});
    ASSERT_TRUE(connect(host.address()));
    EXPECT_EQ(host.next_line(), "accepted");
    // One byte over the limit the avatar is left out whole, not cut short, and the connect still
    // succeeds.
    EXPECT_EQ(host.next_message()["avatar"], size <= 40000 ? avatar : "");
    client_disconnect();
    EXPECT_EQ(host.next_line(), R"({"bye":true})");
  }
}

TEST_F(HelperSessionTest, ABrokenLinkResumesWithTheTokenAndWithoutProgress) {
  // One process plays three connections. The first two end in "drop" and hand out different
  // tokens, so each resume shows which accept it relied on; "echo" answers one call on the second.
  ScriptedHost host({"accept", "handshake", "recv", accept_message(TOKEN1), "drop",        //
                     "accept", "handshake", "recv", accept_message(TOKEN2), "echo", "drop",  //
                     "accept", "handshake", "recv", accept_message(TOKEN1), "recv"});
  ASSERT_TRUE(connect(host.address()));
  EXPECT_EQ(host.next_line(), "accepted");
  expect_first_hello(host.next_message());

  // The resumed link must be up before the ping below is sent, as the "echo" step belongs to the
  // second connection.
  ASSERT_TRUE(wait_event("reconnected"));
  EXPECT_EQ(host.next_line(), "accepted");
  Json resumed = host.next_message();
  EXPECT_EQ(resumed["resume"], TOKEN1);
  EXPECT_EQ(resumed["login"], LOGIN);
  EXPECT_EQ(call_remote("ping", nullptr), (Json{{"args", nullptr}, {"cmd", "ping"}}));
  EXPECT_EQ(host.next_message()["id"], 1);

  ASSERT_TRUE(wait_event("reconnected", 2));
  EXPECT_EQ(host.next_line(), "accepted");
  EXPECT_EQ(host.next_message()["resume"], TOKEN2);  // the newest accept's token
  EXPECT_EQ(event_kinds(), (Kinds{"progress connect", "progress consent", "reconnecting", "reconnected", "reconnecting",
                                  "reconnected"}));
  // Index 3 is the first "reconnected", after connect, consent and "reconnecting".
  EXPECT_EQ(client_events()[3], (Json{{"kind", "reconnected"}, {"path", "tcp"}}));
  EXPECT_EQ(client_info()["host"], fixture::owner_identity());  // kept across reconnects
  client_disconnect();
  EXPECT_EQ(host.next_line(), R"({"bye":true})");
  EXPECT_EQ(host.finish(), 0);
}

// Without a token there is nothing to resume with, so the break leads straight to a bye: no
// "reconnecting" event and no search.
TEST_F(HelperSessionTest, AnAcceptWithoutResumeEndsTheSessionAtTheNextBreak) {
  ScriptedHost host({"accept", "handshake", "recv", accept_message(std::nullopt), "drop", "unlisten"});
  ASSERT_TRUE(connect(host.address()));
  auto bye = wait_event("bye");
  ASSERT_TRUE(bye);
  EXPECT_EQ(*bye, (Json{{"kind", "bye"}, {"reason", LINK_LOST_MESSAGE}}));
  EXPECT_EQ(event_kinds(), (Kinds{"progress connect", "progress consent", "bye"}));
  EXPECT_FALSE(slot_filled());
  EXPECT_EQ(client_info(), (Json{{"connected", false}}));
  EXPECT_EQ(search_.calls(), 0u);
}

TEST_F(HelperSessionTest, AnUnreachableHostIsTriedFor115SecondsThreeSecondsApart) {
  // The product's real pause and window are put back below, but they run on a fake clock, so the
  // 115 seconds pass without being waited for.
  auto clock = std::make_shared<fixture::FakeClock>();
  HelperTiming timing = fast_timing();
  timing.clock = clock;
  timing.resume_pause = default_helper_timing().resume_pause;
  timing.resume_window = default_helper_timing().resume_window;
  set_helper_timing(timing);
  // "unlisten" comes before "drop", so the port is already closed when the helper notices the
  // break; the other way round, its first attempt could still find the listener.
  ScriptedHost host({"accept", "handshake", "recv", accept_message(TOKEN1), "unlisten", "drop"});
  ASSERT_TRUE(connect(host.address()));

  auto bye = wait_event("bye", 1, 120s);
  ASSERT_TRUE(bye);
  EXPECT_EQ((*bye)["reason"], LINK_LOST_MESSAGE);
  EXPECT_FALSE(slot_filled());
  // Each attempt: the refused connect, then the search; no progress event reaches the page.
  EXPECT_EQ(event_kinds(), (Kinds{"progress connect", "progress consent", "reconnecting", "bye"}));
  auto times = search_.times();
  // 114 / 3 + 1 = 39 attempts; the next would fall at 117 s, past the window of 115 s. The gaps
  // can be exact because the attempts themselves take no time on the fake clock.
  ASSERT_EQ(times.size(), 39u);  // at 0, 3, ..., 114 s
  for (size_t i = 1; i < times.size(); ++i) EXPECT_EQ(times[i] - times[i - 1], 3s) << i;
}

TEST_F(HelperSessionTest, TheHostsByeEndsTheSessionAfterOtherMessagesAreDiscarded) {
  struct Case {
    const char* bye;
    const char* reason;
  } cases[] = {
      {R"({"bye":true,"reason":"Владелец ПК отключил сеанс"})", "Владелец ПК отключил сеанс"},
      {R"({"bye":true})", SESSION_CLOSED_MESSAGE},
      {R"({"bye":true,"reason":["не текст"]})", SESSION_CLOSED_MESSAGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bye);
    // A reply nobody asked for, an array, a false bye and a bare string come first; none may end
    // the session or stop the real bye from being read.
    ScriptedHost host({"accept", "handshake", "recv", accept_message(TOKEN1), R"({"id":1,"ok":true,"result":"поздно"})",
                       "[1,2]", R"({"bye":false})", R"("текст")", c.bye, "recv"});
    size_t byes = count_events("bye");
    ASSERT_TRUE(connect(host.address()));
    auto bye = wait_event("bye", byes + 1);
    ASSERT_TRUE(bye);
    // A reason that is absent or not a string is replaced by the general closing text.
    EXPECT_EQ((*bye)["reason"], c.reason);
    EXPECT_FALSE(slot_filled());
    EXPECT_EQ(host.next_line(), "accepted");
    host.next_message();
    EXPECT_EQ(host.next_line(), "closed");  // nothing more was sent, not even a bye
  }
  EXPECT_EQ(count_events("reconnecting"), 0u);
}

TEST_F(HelperSessionTest, DisconnectWhileReconnectingEndsWithLinkLostAfterTheAttempt) {
  // The held search keeps the reconnect attempt open, so the disconnect reliably falls in the
  // middle of it. "unlisten" makes the direct connect fail and sends the attempt there.
  search_.hold();
  ScriptedHost host({"accept", "handshake", "recv", accept_message(TOKEN1), "unlisten", "drop"});
  ASSERT_TRUE(connect(host.address()));
  ASSERT_TRUE(search_.wait_calls(1));  // the first attempt is in the search now
  EXPECT_EQ(client_info()["reconnecting"], true);
  EXPECT_EQ(shell::invoke_command("service_disconnect", Json::object()), Json(nullptr));
  EXPECT_FALSE(slot_filled());
  // The disconnect returns and empties the slot at once, while the bye event waits for the held
  // attempt to finish.
  EXPECT_EQ(event_kinds(), (Kinds{"progress connect", "progress consent", "reconnecting"}));
  search_.release();
  auto bye = wait_event("bye");
  ASSERT_TRUE(bye);
  EXPECT_EQ((*bye)["reason"], LINK_LOST_MESSAGE);
  EXPECT_EQ(search_.calls(), 1u);  // no attempt after the disconnect
}

// Whichever connect finishes last must close the other's session, so that neither is left running
// outside the slot.
TEST_F(HelperSessionTest, OverlappingConnectsLeaveOneSession) {
  std::vector<std::string> steps = {"accept", "handshake", "recv", accept_message(TOKEN1), "recv"};
  ScriptedHost first(steps), second(steps);
  auto a = std::async(std::launch::async, [&] { return connect(first.address()); });
  auto b = std::async(std::launch::async, [&] { return connect(second.address()); });
  ASSERT_TRUE(a.get());
  ASSERT_TRUE(b.get());
  // One of them was ended by the other connect; the one left is in the slot.
  for (ScriptedHost* host : {&first, &second}) {
    EXPECT_EQ(host->next_line(), "accepted");
    host->next_message();
  }
  EXPECT_TRUE(slot_filled());
  client_disconnect();
  // Which host got its bye from the rival connect and which from the disconnect depends on timing;
  // the test only asks that both got one.
  EXPECT_EQ(first.next_line(), R"({"bye":true})");
  EXPECT_EQ(second.next_line(), R"({"bye":true})");
  EXPECT_FALSE(slot_filled());
}

TEST_F(HelperSessionTest, ABlankAddressHasTheHelperRuleWhileItsSessionLasts) {
  // The rule is deleted before it is added, so a leftover from an earlier run does not end up
  // doubled. A whole session therefore reads remove, add, remove.
  const std::vector<std::string> remove = {"advfirewall", "firewall", "delete", "rule", "name=Quorvant maintenance (helper)"};
  const std::vector<std::string> add = {"advfirewall", "firewall", "add", "rule", "name=Quorvant maintenance (helper)",
                                        "dir=in", "action=allow", "protocol=UDP", "profile=any",
                                        "program=" + platform::current_exe_path().value()};
  using Calls = std::vector<std::vector<std::string>>;
  // A failed start takes the rule away again.
  EXPECT_EQ(connect(" "), std::unexpected(std::string(fixture::SEARCH_FAILED)));
  EXPECT_EQ(netsh_calls(), (Calls{remove, add, remove}));

  struct Case {
    const char* end;
    std::vector<std::string> steps;
  } cases[] = {
      {"service_disconnect", {"accept", "handshake", "recv", accept_message(TOKEN1), "recv"}},
      {"the host's bye", {"accept", "handshake", "recv", accept_message(TOKEN1), "wait", R"({"bye":true})", "silent"}},
      {"a break without a token", {"accept", "handshake", "recv", accept_message(std::nullopt), "wait", "drop"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.end);
    // A fresh call log lets each case compare the full list of calls from its beginning.
    std::filesystem::remove(machine() / "calls.log");
    ScriptedHost host(c.steps);
    search_.answer(found_at(host));
    size_t byes = count_events("bye");
    auto connected = connect("");
    ASSERT_TRUE(connected) << connected.error();
    EXPECT_EQ((*connected)["path"], "lan");
    EXPECT_EQ(netsh_calls(), (Calls{remove, add}));
    if (std::string(c.end) == "service_disconnect") {
      EXPECT_EQ(shell::invoke_command("service_disconnect", Json::object()), Json(nullptr));
    } else {
      host.go_on();
      ASSERT_TRUE(wait_event("bye", byes + 1));
    }
    // There is no waiting here: the rule has to be gone by the time the disconnect returns or the
    // bye event arrives.
    EXPECT_EQ(netsh_calls(), (Calls{remove, add, remove}));
    host.kill();
  }
}

TEST_F(HelperSessionTest, WithoutElevationNoRuleIsTouched) {
  // Without elevation the blank address still goes to the search and fails there, but netsh is not
  // run at all, not even for the removal.
  set_machine_setting("elevated", false);
  EXPECT_FALSE(connect(""));
  EXPECT_TRUE(netsh_calls().empty());
}

}  // namespace
}  // namespace quorvant::remote
