// Remote calls, the status and the end of the helper-side session against a scripted host.
#include <future>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/json.h"
#include "p2p/quic_stream.h"
#include "remote/handshake.h"
#include "remote/helper_calls.h"
#include "remote/helper_session.h"
#include "shell/command.h"
#include "helper_fixture.h"
#include "quic_test_support.h"
#include "support/net_peers.h"

namespace quorvant::remote {
namespace {

using namespace std::chrono_literals;
using fixture::accept_message;
using fixture::ScriptedHost;
using fixture::LOGIN;
using fixture::PASSWORD;

// The scripted host hands this out in its accept message, and the helper must present it as resume
// when it reconnects.
const std::string TOKEN = "ABCDEFGHJKLMNPQRSTUVWXYZ";

// Each test writes the host's side as a list of steps, opens a session against it, and then
// compares the call results with the lines the host recorded. The host's record is read in order,
// so a test has to take each entry before it can see the next.
class HelperCallsTest : public fixture::HelperTest {
 protected:
  // Connects to `host`, whose script starts with the accept, and skips its first two lines.
  void open(ScriptedHost& host) {
    // Taking the accept notice and the hello here means that the next entry a test reads is its
    // own first request.
    auto connected = connect(host.address());
    ASSERT_TRUE(connected) << connected.error();
    EXPECT_EQ(host.next_line(), "accepted");
    host.next_message();  // the hello
  }
  // Puts the common opening in front of the steps: accept, handshake, receive the hello, send the
  // accept message. A lone "recv" thus becomes a script of five steps. Passing nullopt as the
  // token gives a session that cannot be resumed.
  static std::vector<std::string> session_then(std::vector<std::string> steps,
                                               const std::optional<std::string>& token = TOKEN) {
    std::vector<std::string> all = {"accept", "handshake", "recv", accept_message(token)};
    all.insert(all.end(), steps.begin(), steps.end());
    return all;
  }
};

// JSON has several number types, so the comparison must accept 7 stored as signed or unsigned but
// refuse 7.0, the text "7" and anything that is not a number.
TEST(ReplyIdTest, OnlyTheSameNonNegativeIntegerMatches) {
  struct Case {
    Json id;
    bool matches;
  } cases[] = {
      {Json(std::uint64_t{7}), true},  {Json(std::int64_t{7}), true}, {Json(std::int64_t{-7}), false},
      {Json(std::uint64_t{8}), false}, {Json(7.0), false},           {Json("7"), false},
      {Json(nullptr), false},          {Json::array({7}), false},     {Json(true), false},
  };
  for (const Case& c : cases) {
    // The type name is needed in the trace because signed and unsigned 7 print alike.
    SCOPED_TRACE(c.id.dump() + " " + c.id.type_name());
    EXPECT_EQ(reply_id_matches(c.id, 7), c.matches);
  }
  // The largest 64-bit id must survive without passing through a signed type. Converted to
  // unsigned, -1 would become this very number, so the sign has to be checked before the values
  // are compared.
  EXPECT_TRUE(reply_id_matches(Json(std::uint64_t{18446744073709551615u}), 18446744073709551615u));
  EXPECT_FALSE(reply_id_matches(Json(std::int64_t{-1}), 18446744073709551615u));
}

TEST_F(HelperCallsTest, WithoutASessionACallFailsAndStatusAndDisconnectAnswer) {
  EXPECT_EQ(shell::invoke_command("service_call", Json{{"cmd", "ping"}, {"args", nullptr}}),
            std::unexpected(std::string(NOT_CONNECTED_MESSAGE)));
  EXPECT_EQ(shell::invoke_command("service_client_info", Json::object()), (Json{{"connected", false}}));
  // Disconnecting without a session is not an error, and repeating it gives the same null.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(shell::invoke_command("service_disconnect", Json::object()), Json(nullptr));
}

TEST_F(HelperCallsTest, RepliesGiveTheirResultOrTheirError) {
  // Each "recv" takes one request and the line after it is the answer, so the answers line up with
  // the calls a to g below.
  ScriptedHost host(session_then({
      "recv", R"({"id":1,"ok":false})",                                        //
      "recv", R"({"error":"нет такой настройки","id":2,"ok":false})",          //
      "recv", R"({"id":3,"ok":true})",                                         //
      "recv", R"({"id":4,"ok":true,"result":{"status":[1,"on"]}})",             //
      "recv", R"({"id":5,"ok":"true","result":1})",                            //
      "recv", R"({"error":5,"id":6,"ok":false})",                              //
      "recv", R"({"bye":true,"reason":"Владелец ПК отключил сеанс"})",         //
      "recv",
  }));
  open(host);
  // A refusal passes on the host's error only when that is a string; a and f fall back to the
  // general message. In c a success without a result becomes null. In e, ok is the text "true" and
  // not a boolean, so the call fails although a result is present. In g a bye arrives instead of a
  // reply, and its reason becomes the call's error.
  struct Case {
    const char* cmd;
    std::expected<Json, std::string> answer;
  } cases[] = {
      {"a", std::unexpected(std::string(CALL_FAILED_MESSAGE))},
      {"b", std::unexpected(std::string("нет такой настройки"))},
      {"c", Json(nullptr)},
      {"d", Json{{"status", Json::array({1, "on"})}}},
      {"e", std::unexpected(std::string(CALL_FAILED_MESSAGE))},
      {"f", std::unexpected(std::string(CALL_FAILED_MESSAGE))},
      {"g", std::unexpected(std::string("Владелец ПК отключил сеанс"))},
  };
  // Ids start at 1 and rise by one per call, whether or not the call succeeded.
  std::uint64_t id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    Json args{{"ids", Json::array({c.cmd})}};
    EXPECT_EQ(shell::invoke_command("service_call", Json{{"cmd", c.cmd}, {"args", args}}), c.answer);
    // The request carries the arguments unchanged; the call has already returned, so the host has
    // certainly received it.
    EXPECT_EQ(host.next_message(), (Json{{"args", args}, {"cmd", c.cmd}, {"id", id++}}));
  }
}

TEST_F(HelperCallsTest, AReplyIsTakenOnlyByItsOwnId) {
  // Six messages that do not match come before the real reply, and the first call must read past
  // them all without failing. One of them bears id 2, the id of the next call: it is dropped while
  // call 1 waits, so the second call still gets "second".
  ScriptedHost host(session_then({"recv",                                              //
                                  R"({"id":"1","ok":true,"result":"id as text"})",     //
                                  R"({"id":2,"ok":true,"result":"another id"})",       //
                                  R"({"id":1.0,"ok":true,"result":"a fraction"})",     //
                                  R"({"id":-1,"ok":true,"result":"negative"})",        //
                                  R"({"ok":true,"result":"no id"})",                   //
                                  R"([{"id":1,"ok":true}])",                           //
                                  R"({"id":1,"ok":true,"result":"mine"})",             //
                                  R"({"id":1,"ok":true,"result":"late"})",             //
                                  "recv", R"({"id":2,"ok":true,"result":"second"})", "recv"}));
  open(host);
  EXPECT_EQ(call_remote("status", Json::object()), Json("mine"));
  // The late duplicate is discarded by the watcher or by the next call.
  EXPECT_EQ(call_remote("status", Json::object()), Json("second"));
}

TEST_F(HelperCallsTest, ConcurrentCallsTakeSuccessiveIdsAndEachItsOwnReply) {
  ScriptedHost host(session_then({"echo", "echo", "echo", "recv"}));
  open(host);
  // The async policy forces real threads, so the two calls can compete for the session.
  auto a = std::async(std::launch::async, [] { return call_remote("a", Json{{"n", 1}}); });
  auto b = std::async(std::launch::async, [] { return call_remote("b", Json{{"n", 2}}); });
  // The host echoes the command and arguments back as the result, so each caller can recognise a
  // reply meant for the other.
  EXPECT_EQ(a.get(), (Json{{"args", {{"n", 1}}}, {"cmd", "a"}}));
  EXPECT_EQ(b.get(), (Json{{"args", {{"n", 2}}}, {"cmd", "b"}}));
  // Sent one at a time in lock order, each with its own id.
  Json first = host.next_message(), second = host.next_message();
  // Either thread may go first, so the ids are compared as a set and not tied to a or b.
  std::set<std::uint64_t> ids = {first["id"].get<std::uint64_t>(), second["id"].get<std::uint64_t>()};
  EXPECT_EQ(ids, (std::set<std::uint64_t>{1, 2}));
  EXPECT_NE(first["cmd"], second["cmd"]);
  EXPECT_EQ(call_remote("c", nullptr), (Json{{"args", nullptr}, {"cmd", "c"}}));
  EXPECT_EQ(host.next_message()["id"], 3);
}

TEST_F(HelperCallsTest, ACallDuringAReconnectFailsWithoutSending) {
  // The second connection waits before its handshake, so the helper stays reconnecting.
  ScriptedHost host(session_then({"drop", "accept", "wait", "handshake", "recv", accept_message(TOKEN), "echo", "recv"}));
  open(host);
  // The script drops the link right after the accept; with a token the helper tries to reconnect
  // instead of ending the session.
  ASSERT_TRUE(wait_event("reconnecting"));
  EXPECT_EQ(host.next_line(), "accepted");
  // The call is refused at once and not queued for later, as the first request after the reconnect
  // shows below.
  EXPECT_EQ(shell::invoke_command("service_call", Json{{"cmd", "ping"}, {"args", nullptr}}),
            std::unexpected(std::string(RECONNECTING_MESSAGE)));
  EXPECT_EQ(client_info()["reconnecting"], true);
  host.go_on();
  ASSERT_TRUE(wait_event("reconnected"));
  // The new hello offers the token from the first accept, which is how the host recognises the old
  // session.
  EXPECT_EQ(host.next_message()["resume"], TOKEN);
  EXPECT_EQ(call_remote("ping", nullptr), (Json{{"args", nullptr}, {"cmd", "ping"}}));
  EXPECT_EQ(host.next_message(), (Json{{"args", nullptr}, {"cmd", "ping"}, {"id", 1}}));  // nothing went before it
}

TEST_F(HelperCallsTest, ACallEndsAtItsLimitOrWhenTheLinkBreaks) {
  HelperTiming timing = fast_timing();
  // The host never answers the first request, so this limit is what ends the call.
  timing.call_limit = 1s;
  set_helper_timing(timing);
  // Without a token the dropped link cannot be resumed. The first request is received and left
  // unanswered; the second is received and then the link breaks, which gives the two different
  // errors.
  ScriptedHost host(session_then({"recv", "recv", "drop"}, std::nullopt));
  open(host);
  EXPECT_EQ(call_remote("slow", nullptr), std::unexpected(std::string(CALL_TIMED_OUT_MESSAGE)));
  EXPECT_EQ(host.next_message()["cmd"], "slow");
  EXPECT_EQ(call_remote("next", nullptr), std::unexpected(std::string(LINK_LOST_MESSAGE)));
  // Id 2 on the same connection: a call that timed out uses up its id but leaves the session open.
  EXPECT_EQ(host.next_message()["id"], 2);
  auto bye = wait_event("bye");  // the watcher meets the broken link, and there is no token
  ASSERT_TRUE(bye);
  EXPECT_EQ((*bye)["reason"], LINK_LOST_MESSAGE);
}

TEST_F(HelperCallsTest, AfterTheHostsByeTheStatusIsDisconnected) {
  // The "wait" holds the bye back until go_on(), so the connected state can be checked first.
  ScriptedHost host(session_then({"wait", R"({"bye":true,"reason":"Режим обслуживания выключен"})", "recv"}));
  open(host);
  EXPECT_EQ(client_info()["connected"], true);
  host.go_on();
  auto bye = wait_event("bye");
  ASSERT_TRUE(bye);
  EXPECT_EQ((*bye)["reason"], "Режим обслуживания выключен");
  // The whole object is compared: once disconnected, the status no longer names a host or a path.
  EXPECT_EQ(shell::invoke_command("service_client_info", Json::object()), (Json{{"connected", false}}));
}

TEST_F(HelperCallsTest, StatusOfAnOpenTcpSession) {
  ScriptedHost host(session_then({"recv"}));
  open(host);
  auto info = shell::invoke_command("service_client_info", Json::object());
  ASSERT_TRUE(info);
  // Over TCP there is no round-trip figure, yet the key stays, with null as its value.
  EXPECT_EQ(info->dump(), (Json{{"connected", true},
                                {"host", fixture::owner_identity()},
                                {"path", "tcp"},
                                {"rttMs", nullptr},
                                {"reconnecting", false}})
                              .dump());
  // Only the first call has a session to end; the second must still answer null.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(shell::invoke_command("service_disconnect", Json::object()), Json(nullptr));
  EXPECT_EQ(host.next_line(), R"({"bye":true})");
  EXPECT_EQ(client_info(), (Json{{"connected", false}}));
}

TEST_F(HelperCallsTest, StatusOnAQuicPathHasTheRoundTripTime) {
  QUORVANT_REQUIRE_NET_FRAME();
  auto server = p2p::fixture::open_endpoint(true);
  p2p::PairingKeys keys = p2p::derive_pairing_key(fixture::CODE);
  // The host's side on a thread of the test: handshake, accept, then whatever comes until the end.
  std::promise<Json> hello;
  // Declared after server, keys and hello, which it uses by reference: its destructor joins the
  // thread before any of them is destroyed.
  std::jthread host([&] {
    auto stream = p2p::fixture::accept_quic_stream(server);
    auto session = responder_handshake(std::move(stream), keys.psk);
    if (!session) return hello.set_value(Json(session.error().text));
    auto first = recv_message(*session, 20s);
    hello.set_value(first && *first ? **first : Json(nullptr));
    (void)send_message(*session, Json::parse(accept_message(TOKEN)));
    // Ends on a read error, on 20 seconds without a message, or on the helper's bye, so that the
    // join can finish.
    while (true) {
      auto next = recv_message(*session, 20s);
      if (!next || !*next || (**next).contains("bye")) break;
    }
  });
  platform::SockAddr address = p2p::fixture::endpoint_address(*server);
  // Replaces the search, so connecting with an empty address gets this QUIC link and its path name
  // "lan".
  search_.answer([address]() -> std::expected<FoundLink, std::string> {
    auto stream = p2p::fixture::open_quic_stream(address);
    // The handle must be taken before the stream is moved into the result.
    QuicConnectionHandle connection = stream->connection();
    return FoundLink{std::move(stream), "lan", connection};
  });
  auto connected = connect("");
  ASSERT_TRUE(connected) << connected.error();
  EXPECT_EQ((*connected)["path"], "lan");
  EXPECT_EQ(hello.get_future().get()["login"], LOGIN);
  Json info = client_info();
  EXPECT_EQ(info["path"], "lan");
  // On a QUIC path the value is a number and not the null of a TCP session.
  EXPECT_TRUE(info["rttMs"].is_number_unsigned()) << info.dump();
  // The bye ends the host's loop; otherwise the join at the end of the test would wait for its
  // read to run out.
  client_disconnect();
}

TEST_F(HelperCallsTest, TheExitStepIsBoundedWhileACallWaits) {
  // The host takes the request and then never replies, so the call stays pending for the whole
  // exit step.
  ScriptedHost host(session_then({"recv", "silent"}));
  open(host);
  auto call = std::async(std::launch::async, [] { return call_remote("slow", nullptr); });
  EXPECT_EQ(host.next_message()["cmd"], "slow");  // the call holds the session now
  // Clears the record of earlier commands, so the count below covers the exit step alone.
  std::filesystem::remove(machine() / "calls.log");
  auto started = std::chrono::steady_clock::now();
  client_disconnect_at_exit();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  // The slot is emptied although the call has not returned: the exit step does not wait for it.
  EXPECT_FALSE(slot_filled());
  EXPECT_EQ(client_info(), (Json{{"connected", false}}));
  EXPECT_EQ(netsh_calls().size(), 1u);  // the helper rule's removal
  // Breaking the link releases the pending call, which then reports the lost link and not a
  // time-out.
  host.kill();
  EXPECT_EQ(call.get(), std::unexpected(std::string(LINK_LOST_MESSAGE)));
}

TEST_F(HelperCallsTest, TheExitStepSaysByeWhenNoCallRuns) {
  ScriptedHost host(session_then({"recv"}));
  open(host);
  client_disconnect_at_exit();
  // With no call holding the session, the exit step can still tell the host goodbye.
  EXPECT_EQ(host.next_line(), R"({"bye":true})");
  EXPECT_FALSE(slot_filled());
  client_disconnect_at_exit();  // nothing open: nothing happens
}

}  // namespace
}  // namespace quorvant::remote
