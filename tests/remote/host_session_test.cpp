/*
 * Plays the helper against a host and checks what a connection leaves on both sides: replies, log
 * lines, the questions, commands and events at the bridge, and the session and resume records. A
 * test connects with open(), or with accepted(), which also gets past the hello and the owner's
 * consent and keeps the host's answer in accept_. It then exchanges messages with call() and ends
 * the session by a bye, a broken link, the clock or a flag on the host, taking result() or
 * break_link() before it looks at what the session left. Idle and resume periods pass through
 * advance(), not by real waiting. One test needs no connection and calls peer_from_hello directly.
 */
#include "remote/host_session.h"

#include <regex>

#include <gtest/gtest.h>

#include "host_session_fixture.h"
#include "remote/account.h"
#include "remote/noise.h"
#include "remote/peer_hello.h"

namespace quorvant::remote {
namespace {

using namespace std::chrono_literals;
using fixture::Connection;
using fixture::HELLO;
using fixture::HelperScript;
using fixture::HostSessionTest;
using fixture::HostSessionWays;
using fixture::Way;

// How the log names the default helper: the login from its hello, then its address. Tests that
// change either one spell out their own prefix.
const char* const WHO = "anna (192.168.1.20)";

TEST_P(HostSessionWays, WholeSessionTellsItsStoryInTheLogAndToThePage) {
  // The reply carries the command's name back, so each expected result below also proves which
  // command reached the owner's page. The cmd test stands before args["id"] because a ping arrives
  // without an id in its args.
  bridge_->set_command([](std::string_view cmd, const Json& args) -> std::expected<Json, std::string> {
    if (cmd == "tweak" && args["id"] == "broken") return std::unexpected(std::string("Нет такого твика"));
    return Json{{"done", cmd}};
  });
  Connection c = accepted();
  // The token is 24 characters from capital letters and digits without I, O, 0 and 1, which are
  // easy to confuse when read.
  EXPECT_TRUE(std::regex_match(accept_["resume"].get<std::string>(), std::regex("[A-HJ-NP-Z2-9]{24}")));
  Json host_part = {{"cabinet", load_account_info().code}, {"login", ""}, {"pc", "DESKTOP-QV01"}};
  // Compared as compact text, so the order of the fields counts as well as their values. The token
  // is new on each accept, so the expected text borrows it from the answer; its form was checked
  // above.
  EXPECT_EQ(core::to_compact(accept_),
            core::to_compact(Json{{"host", host_part}, {"idle", 900}, {"ok", true}, {"resume", accept_["resume"]}}));
  ASSERT_TRUE(session_info());
  EXPECT_EQ(session_info()->peer.place, "Локальная сеть");
  EXPECT_TRUE(std::regex_match(session_info()->since, std::regex(R"(\d\d:\d\d:\d\d)")));

  EXPECT_EQ(c.call({{"id", "p-1"}, {"cmd", "ping"}}), (Json{{"id", "p-1"}, {"ok", true}, {"result", {{"done", "ping"}}}}));
  EXPECT_EQ(c.call({{"id", 2}, {"cmd", "tweak"}, {"args", {{"id", "DisableX"}, {"action", "apply"}}}}),
            (Json{{"id", 2}, {"ok", true}, {"result", {{"done", "tweak"}}}}));
  EXPECT_EQ(c.call({{"id", 3}, {"cmd", "tweak"}, {"args", {{"id", "broken"}, {"action", "revert"}}}}),
            (Json{{"error", "Нет такого твика"}, {"id", 3}, {"ok", false}}));
  // Refused by the host itself: the reply has the error text and the same id, and the session
  // carries on, as the status call after it shows.
  EXPECT_EQ(c.call({{"id", 4}, {"cmd", "format_disk"}}),
            (Json{{"error", "команда «format_disk» не разрешена"}, {"id", 4}, {"ok", false}}));
  EXPECT_EQ(c.call({{"id", 5}, {"cmd", "status"}}), (Json{{"id", 5}, {"ok", true}, {"result", {{"done", "status"}}}}));
  EXPECT_EQ(c.call({{"bye", true}}), (Json{{"bye", true}, {"reason", "Помощник отключился"}}));
  EXPECT_TRUE(c.result());

  // Six lines for a session with five commands: ping and status succeed without leaving a line,
  // while a tweak that failed on the page is logged with its error and false. The request line
  // comes before the connected line because the owner is asked in between.
  const std::vector<std::string> golden = {
      std::string(WHO) + " | Просит подключиться | true",
      std::string(WHO) + " | Подключился | true",
      std::string(WHO) + " | Включил твик DisableX | true",
      std::string(WHO) + " | Выключил твик broken: Нет такого твика | false",
      std::string(WHO) + " | Отклонено: команда «format_disk» не разрешена | false",
      std::string(WHO) + " | Помощник отключился | true",
  };
  EXPECT_EQ(log_lines(), golden);
  auto events = bridge_->events();
  // The page hears of the start and the end; commands and refusals add no events here.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(core::to_compact(events[0]),
            R"({"kind":"connected","peer":{"login":"anna","cabinet":"ABCDEFGHIJKLMNO","pc":"DESKTOP-HELP",)"
            R"("ip":"192.168.1.20","path":")" + path() + R"(","avatar":"","place":"Локальная сеть"}})");
  EXPECT_EQ(core::to_compact(events[1]), R"({"kind":"disconnected","reason":"Помощник отключился"})");
  // Index 0 is the ping, so index 1 is the first tweak.
  EXPECT_EQ(core::to_compact(bridge_->commands()[1]), R"({"cmd":"tweak","args":{"action":"apply","id":"DisableX"}})");  // as it came
  EXPECT_FALSE(session_info());
  // A bye is an orderly end, so no token is kept for a return.
  EXPECT_FALSE(resume_info());
}

TEST_P(HostSessionWays, WithoutAValidHelloTheConnectionEndsSilently) {
  // The silence case has to sit out this wait, so it is cut to keep the test short.
  host_->timing.hello_wait = 300ms;
  struct Case {
    const char* what;
    std::optional<Json> first;
  };
  // Lookalikes of a valid hello: the text "true", the number 1 and an array holding the same word
  // and value. A host that merely tested for the key or for a truthy value would let some of them
  // in.
  const Case cases[] = {
      {"silence", std::nullopt},
      {"hello as text", Json{{"hello", "true"}, {"login", "anna"}}},
      {"hello as number", Json{{"hello", 1}}},
      {"hello false", Json{{"hello", false}}},
      {"not an object", Json::array({"hello", true})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Connection conn = open();
    // The handshake has succeeded at this point, so what ends the connection is the hello and not
    // the key.
    ASSERT_TRUE(conn.helper);
    if (c.first) {
      ASSERT_TRUE(conn.helper->send(*c.first));
    }
    EXPECT_TRUE(conn.result());
    EXPECT_FALSE(conn.next());  // the host closed without an answer
  }
  // A peer that never gave a valid hello leaves no trace in the log and does not disturb the
  // owner.
  EXPECT_TRUE(log_lines().empty());
  EXPECT_TRUE(bridge_->asked().empty());
}

TEST_F(HostSessionTest, HelloTextsAreCleanedAndCutAndOnlyImageAvatarsKept) {
  std::string a50(50, 'a');
  // Each of these letters takes two bytes in UTF-8, so 41 of them are 82 bytes. The expected 80
  // bytes are 40 whole letters, which shows that the cut counts characters and cannot split one.
  std::string cyr41;
  for (int i = 0; i < 41; ++i) cyr41 += "ж";
  std::string png = "data:image/png;base64,";
  struct Case {
    const char* what;
    Json hello;
    std::string login, cabinet, pc, avatar;
  };
  // Control characters go first and the cut to 40 comes after: "an\tna\n" with 39 x becomes 43
  // characters, then "anna" with 36 x. Cutting first would leave only 34 x. The avatar limit
  // covers the prefix too, so the 40,000-byte case has 40,000 less the prefix in letters. An
  // avatar that breaks a rule is dropped whole, not shortened, since a cut image would be useless.
  const Case cases[] = {
      {"50-letter login", {{"login", a50}, {"cabinet", "C"}, {"pc", "P"}}, std::string(40, 'a'), "C", "P", ""},
      {"41 Cyrillic letters", {{"login", cyr41}}, cyr41.substr(0, 80), "", "", ""},
      {"tab and line break before the cut", {{"login", "an\tna\n" + std::string(39, 'x')}}, "anna" + std::string(36, 'x'), "", "", ""},
      {"non-text fields", {{"login", 5}, {"cabinet", nullptr}, {"pc", Json::array()}}, "", "", "", ""},
      {"png avatar", {{"avatar", png + "iVBORw0KGgo="}}, "", "", "", png + "iVBORw0KGgo="},
      {"empty png avatar", {{"avatar", png}}, "", "", "", png},
      {"gif, jpeg and webp", {{"avatar", "data:image/webp;base64,AAAA"}}, "", "", "", "data:image/webp;base64,AAAA"},
      {"avatar of 40,001 bytes", {{"avatar", png + std::string(40001 - png.size(), 'A')}}, "", "", "", ""},
      {"avatar of 40,000 bytes", {{"avatar", png + std::string(40000 - png.size(), 'A')}},
       "", "", "", png + std::string(40000 - png.size(), 'A')},
      {"svg avatar", {{"avatar", "data:image/svg+xml;base64,PHN2Zz4="}}, "", "", "", ""},
      {"outside base64", {{"avatar", png + "AAA*"}}, "", "", "", ""},
      {"avatar not text", {{"avatar", 7}}, "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The address and the path are passed in beside the hello, so the helper's own message does
    // not set them.
    PeerInfo got = peer_from_hello(c.hello, "203.0.113.9", "relay");
    PeerInfo want{c.login, c.cabinet, c.pc, "203.0.113.9", "relay", c.avatar, ""};
    EXPECT_EQ(got, want) << got.login << " / " << got.avatar.size();
  }
}

TEST_P(HostSessionWays, RefusedHelperIsToldAndLogged) {
  bridge_->set_consent([](const PeerInfo&) { return false; });
  Connection c = open();
  Json hello = HELLO;
  // The tab shows that the login is cleaned before the owner is asked: the question and both log
  // lines say "bob".
  hello["login"] = "bo\tb";
  EXPECT_EQ(c.call(hello), (Json{{"ok", false}, {"reason", "Владелец ПК не разрешил подключение"}}));
  EXPECT_TRUE(c.result());
  ASSERT_EQ(bridge_->asked().size(), 1u);
  EXPECT_EQ(bridge_->asked()[0].login, "bob");
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"bob (192.168.1.20) | Просит подключиться | true",
                                                   "bob (192.168.1.20) | Владелец не разрешил подключение | false"}));
  // A token comes with an accept, so a refused helper has nothing to return with.
  EXPECT_FALSE(resume_info());
}

// Runs five ways of ending a session through the same checks. Only the broken link leaves a resume
// record; the other four send the helper a bye with the reason and forget the token.
TEST_P(HostSessionWays, EachEndLeavesSessionAndResumeAsItsReasonSays) {
  struct Case {
    const char* reason;
    // Does whatever ends the session: acts as the helper, moves the clock or sets a flag on the
    // host.
    std::function<void(HostSessionTest&, Connection&)> end;
    bool resumable;
  };
  const Case cases[] = {
      {"Помощник отключился", [](HostSessionTest&, Connection& c) { ASSERT_TRUE(c.helper->send(Json{{"bye", true}})); }, false},
      {"Соединение закрыто", [](HostSessionTest&, Connection& c) { c.helper->close(); }, true},
      {"Сеанс закрыт после 15 минут простоя", [](HostSessionTest& t, Connection&) { t.advance(900s); }, false},
      {"Владелец ПК отключил сеанс", [](HostSessionTest& t, Connection&) { t.host_->kick = true; }, false},
      {"Режим обслуживания выключен", [](HostSessionTest& t, Connection&) { t.host_->stop = true; }, false},
  };
  size_t events = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // Cleared before each accept, so that a row which sets it may stand anywhere in the table.
    host_->stop = false;
    Connection conn = accepted();
    // Each row adds one connected and one disconnected event to the same bridge, so the wait below
    // needs the running total: 2 after the first row, 10 after the fifth.
    events += 2;
    ASSERT_TRUE(session_info());
    ASSERT_TRUE(resume_info());
    // The record exists from the accept on, but has no deadline while the session is alive; the
    // deadline is set when the link breaks.
    EXPECT_FALSE(resume_info()->resume_until);
    // Taken before the end. The broken-link row does not move the clock, so its deadline can be
    // compared exactly, as this moment plus 120 s.
    MonoTime ended_at = host_->clock->now();
    c.end(*this, conn);
    EXPECT_TRUE(conn.result());
    // In the resumable row the helper has closed the link itself, so there is nobody left to read
    // a bye.
    if (!c.resumable) {
      EXPECT_EQ(conn.next(), (Json{{"bye", true}, {"reason", c.reason}}));
    }
    EXPECT_FALSE(session_info());
    ASSERT_TRUE(bridge_->wait_events(events));
    EXPECT_EQ(bridge_->events().back(), (Json{{"kind", "disconnected"}, {"reason", c.reason}}));
    EXPECT_EQ(log_lines().back(), std::string(WHO) + " | " + c.reason + " | true");
    if (c.resumable) {
      ASSERT_TRUE(resume_info());
      EXPECT_EQ(resume_info()->token, accept_["resume"]);
      EXPECT_EQ(resume_info()->login, "anna");
      EXPECT_EQ(resume_info()->cabinet, "ABCDEFGHIJKLMNO");
      EXPECT_EQ(*resume_info()->resume_until, ended_at + 120s);
    } else {
      EXPECT_FALSE(resume_info());
    }
  }
}

// In each row a session is accepted and broken, then the helper comes back with the first token.
// It is let in either way, as the owner agrees here; what differs is whether the owner was asked
// and what the log says.
TEST_P(HostSessionWays, ResumeSkipsTheOwnerOnlyWithinTheWindowForTheSameHelper) {
  struct Case {
    const char* what;
    std::chrono::seconds after;
    Json hello_change;
    bool stale_token = false;
    bool resumed;
  };
  // The window is 120 s from the break, so 119 s falls inside and 121 s outside. The other rows
  // stay well within it, at 10 s, so the changed login, cabinet or token alone sends the helper
  // back to the owner.
  const Case cases[] = {
      {"119 s after a broken link", 119s, Json::object(), false, true},
      {"121 s after a broken link", 121s, Json::object(), false, false},
      {"another login", 10s, {{"login", "boris"}}, false, false},
      {"another cabinet", 10s, {{"cabinet", "ZZZZZZZZZZZZZZZ"}}, false, false},
      {"a token from before the latest accept", 10s, Json::object(), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Connection first = accepted();
    std::string old_token = accept_["resume"];
    break_link(first);
    if (c.stale_token) {  // resumed once more: the first token is now out of date
      Connection again = accepted(fixture::with(HELLO, {{"resume", old_token}}));
      break_link(again);
    }
    advance(c.after);
    // Counted after the row's earlier connections, so the difference below belongs to the last
    // accept alone.
    size_t asked = bridge_->asked().size();
    Json hello = HELLO;
    hello.update(c.hello_change);
    hello["resume"] = old_token;
    Connection back = accepted(hello);
    EXPECT_EQ(bridge_->asked().size(), asked + (c.resumed ? 0 : 1));
    // The token is replaced on each accept, resumed or not, which is what puts the older one out
    // of date.
    EXPECT_NE(accept_["resume"], old_token);
    break_link(back);
    std::string who = hello["login"].get<std::string>() + " (192.168.1.20)";
    auto lines = log_lines();
    ASSERT_GE(lines.size(), 3u);
    // No command ran between this accept and the break, so the third line from the end tells how
    // the helper got in: by returning or by asking.
    EXPECT_EQ(lines[lines.size() - 3],
              who + (c.resumed ? " | Вернулся после обрыва связи | true" : " | Просит подключиться | true"));
  }
}

// The counterpart of the resume window: here the token comes back at once from the same helper, so
// neither time nor identity can explain why the owner is asked again. The orderly end alone does.
TEST_P(HostSessionWays, AfterAnOrderlyEndTheTokenGoesToTheOwnerAgain) {
  for (const char* end : {"bye", "kick", "idle"}) {
    SCOPED_TRACE(end);
    Connection first = accepted();
    std::string token = accept_["resume"];
    if (std::string(end) == "bye") {
      ASSERT_TRUE(first.helper->send(Json{{"bye", true}}));
    }
    if (std::string(end) == "kick") host_->kick = true;
    if (std::string(end) == "idle") advance(900s);
    EXPECT_TRUE(first.result());
    size_t asked = bridge_->asked().size();
    Connection back = accepted(fixture::with(HELLO, {{"resume", token}}));
    EXPECT_EQ(bridge_->asked().size(), asked + 1);
    break_link(back);
  }
}

// Four gaps of 899 s make 3596 s in one session, far beyond the 900 s limit, because each message
// starts the period anew. Only the full 900 s after the last message ends it.
TEST_P(HostSessionWays, AnyMessageRestartsTheIdlePeriod) {
  Connection c = accepted();
  for (int i = 0; i < 3; ++i) {
    advance(899s);
    EXPECT_EQ(c.call({{"cmd", "nope"}})->at("ok"), false);  // refused, and still activity
  }
  advance(899s);
  EXPECT_EQ(c.call({{"cmd", "ping"}, {"id", 1}})->at("ok"), true);
  advance(900s);
  EXPECT_EQ(c.next(), (Json{{"bye", true}, {"reason", "Сеанс закрыт после 15 минут простоя"}}));
  EXPECT_TRUE(c.result());
}

// The id is returned as sent, even when it is an object, and is null when the message has none.
// The name quoted in a refusal is cut to 40 characters, so 50 letters q come back as 40.
TEST_P(HostSessionWays, CommandFieldsAreTakenAsSentAndRefusalsQuoteTheName) {
  Connection c = accepted();
  std::string long_name(50, 'q');
  EXPECT_EQ(c.call({{"args", Json::object()}}), (Json{{"error", "команда «» не разрешена"}, {"id", nullptr}, {"ok", false}}));
  EXPECT_EQ(c.call({{"cmd", long_name}, {"id", {{"n", 1}}}}),
            (Json{{"error", "команда «" + std::string(40, 'q') + "» не разрешена"}, {"id", {{"n", 1}}}, {"ok", false}}));
  // The name is allowed but the arguments are not: a ping with something in args is refused as a
  // whole.
  EXPECT_EQ(c.call({{"cmd", "ping"}, {"args", {{"x", 1}}}, {"id", 9}})->at("error"), "команда «ping» не разрешена");
  // A bare number is treated like an object without cmd and id, and does not break the session.
  EXPECT_EQ(c.call(Json(17)), (Json{{"error", "команда «» не разрешена"}, {"id", nullptr}, {"ok", false}}));
  // The helper's refusals of this minute share one counted line, named after the first.
  EXPECT_EQ(log_lines().back(), std::string(WHO) + " | Отклонено: команда «» не разрешена и ещё 3 за минуту | false");
  EXPECT_TRUE(bridge_->commands().empty());  // nothing refused reached the owner's page
  EXPECT_TRUE(c.helper->send(Json{{"bye", true}}));
  EXPECT_TRUE(c.result());
}

TEST_P(HostSessionWays, KickDuringACommandEndsTheSessionRightAfterItsReply) {
  // Sets the flag while the host is still handling the command, the moment at which a kick could
  // cost the helper its reply.
  bridge_->set_command([this](std::string_view, const Json&) -> std::expected<Json, std::string> {
    host_->kick = true;
    return Json{{"queued", true}};
  });
  Connection c = accepted();
  EXPECT_EQ(c.call({{"cmd", "tweak"}, {"id", 1}, {"args", {{"id", "T1"}, {"action", "apply"}}}}),
            (Json{{"id", 1}, {"ok", true}, {"result", {{"queued", true}}}}));
  // The order matters: the reply has been read first, and the bye is the next message after it.
  EXPECT_EQ(c.next(), (Json{{"bye", true}, {"reason", "Владелец ПК отключил сеанс"}}));
  EXPECT_TRUE(c.result());
}

TEST_P(HostSessionWays, DeeplyNestedMessageBreaksTheLinkAndTheHostGoesOn) {
  Connection c = accepted();
  std::string nested = std::string(65, '[') + std::string(65, ']');
  // The test's own parse has to let the 65 levels through, hence max_depth 0; on a parse error
  // value() would throw and nothing would be sent.
  ASSERT_TRUE(c.helper->send(core::parse_json_strict(nested, "", {.max_depth = 0}).value()));
  EXPECT_TRUE(c.result());
  EXPECT_EQ(log_lines().back(), std::string(WHO) + " | Соединение закрыто | true");
  // The host treats the message as a broken link, not an orderly end: the log says the connection
  // closed, and the resume record has its deadline.
  ASSERT_TRUE(resume_info());
  EXPECT_TRUE(resume_info()->resume_until);
  // A fresh connection without the token proves that the host itself outlived the bad message.
  Connection next = accepted();
  EXPECT_EQ(next.call({{"cmd", "ping"}, {"id", 1}})->at("ok"), true);
  break_link(next);
}

TEST_P(HostSessionWays, HandshakeRejectionsAreLoggedWithThePeerAndAnswerNothing) {
  struct Case {
    const char* what;
    HelperScript script;
    const char* peer;
    const char* line;
  };
  // Each row breaks one thing, the key or the program id. The log line starts with the bare
  // address because no hello has arrived to give a login; the second row uses an IPv6 address to
  // show that it is the peer's own.
  const Case cases[] = {
      {"a wrong code", fixture::helper_script(fixture::key_of(2)), "192.168.1.20", "192.168.1.20 | Отклонено: неверный код сопряжения | false"},
      {"another program", fixture::helper_script(fixture::key_of(1), "other-program-1"), "2001:db8::5", "2001:db8::5 | Отклонено: чужая программа | false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Connection conn = open(c.script, c.peer);
    EXPECT_FALSE(conn.result());
    EXPECT_FALSE(conn.helper);  // the host closed without a reply
    // The end of the stream where the host's answer would be.
    EXPECT_EQ(conn.refused, way() == Way::quic ? "QUIC: партнёр закончил поток" : "failed to fill whole buffer");
    EXPECT_EQ(log_lines().back(), c.line);
  }
  // One line for each rejection, and no question to the owner.
  EXPECT_EQ(log_lines().size(), 2u);
  EXPECT_TRUE(bridge_->asked().empty());
}

TEST_P(HostSessionWays, ReplayedFirstMessageIsAnsweredOnceThenRefusedAsAFailure) {
  // The first use cannot go on to a hello, so the host waits this long before it gives up.
  host_->timing.hello_wait = 300ms;
  NnPsk0Handshake noise(NoiseRole::initiator, host_->psk);
  // The message is made once with the right key and sent twice, byte for byte, so the second
  // refusal can only come from the repetition.
  auto captured = noise.write_message(core::as_bytes(PROTOCOL_ID));
  ASSERT_TRUE(captured);
  {  // Its first use: the host's answer, useless without the ephemeral key, then the silent end.
    Connection c = open(fixture::helper_script(host_->psk, std::string(PROTOCOL_ID), *captured), "203.0.113.9");
    EXPECT_EQ(c.refused, "answered closed ");
    // The first use ends like a connection without a hello: a normal result and an empty log. The
    // second gives a failed result and a log line.
    EXPECT_TRUE(c.result());
  }
  EXPECT_TRUE(log_lines().empty());
  Connection again = open(fixture::helper_script(host_->psk, std::string(PROTOCOL_ID), *captured), "203.0.113.9");
  EXPECT_EQ(again.refused, "closed ");  // a replay is never answered
  EXPECT_FALSE(again.result());
  EXPECT_EQ(log_lines(), std::vector<std::string>{"203.0.113.9 | Отклонено: " + std::string(REPLAYED_HANDSHAKE_TEXT) + " | false"});
  EXPECT_TRUE(bridge_->asked().empty());
}

// The cleaning rules again, this time through a real connection and as the owner sees them in the
// question. The owner refuses, so each row is a short connection that ends by itself.
TEST_P(HostSessionWays, HelloFieldsReachTheOwnerCleanedAndCut) {
  bridge_->set_consent([](const PeerInfo&) { return false; });
  const std::string png = "data:image/png;base64,";
  struct Case {
    const char* what;
    Json change;
    std::string login, avatar;
  };
  // Each change is laid over the usual hello, so the avatar rows still expect the login "anna".
  const Case cases[] = {
      {"50-letter login", {{"login", std::string(50, 'a')}}, std::string(40, 'a'), ""},
      {"tab and line break before the cut", {{"login", "an\tna\n" + std::string(39, 'x')}}, "anna" + std::string(36, 'x'), ""},
      {"avatar of 40,001 bytes", {{"avatar", png + std::string(40001 - png.size(), 'A')}}, "anna", ""},
      {"svg avatar", {{"avatar", "data:image/svg+xml;base64,PHN2Zz4="}}, "anna", ""},
      {"outside base64", {{"avatar", png + "AAA*"}}, "anna", ""},
      {"png prefix alone", {{"avatar", png}}, "anna", png},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Connection conn = open();
    ASSERT_TRUE(conn.helper) << conn.refused;
    EXPECT_EQ(conn.call(fixture::with(HELLO, c.change)), (Json{{"ok", false}, {"reason", "Владелец ПК не разрешил подключение"}}));
    EXPECT_TRUE(conn.result());
    ASSERT_FALSE(bridge_->asked().empty());
    PeerInfo asked = bridge_->asked().back();
    EXPECT_EQ(asked.login, c.login);
    EXPECT_EQ(asked.avatar, c.avatar);
    // The path names the way in use, so this check differs between the three runs.
    EXPECT_EQ(asked.path, path());
  }
}

// The whitelist's edge cases as the helper meets them: the reply, the owner's page reached or
// not, and the log line, all in one session that goes on after every refusal.
TEST_P(HostSessionWays, WhitelistRowsAnswerAndLogAsTheyShould) {
  auto ids = [](size_t n) {
    Json out = Json::array();
    for (size_t i = 0; i < n; ++i) out.push_back("T" + std::to_string(i));
    return out;
  };
  auto values = [](size_t n) {
    Json out = Json::object();
    for (size_t i = 0; i < n; ++i) out["k" + std::to_string(i)] = "v";
    return out;
  };
  std::string ids300;
  // Builds the list as the log writes it: "T0, T1, T2" and so on up to T299.
  for (size_t i = 0; i < 300; ++i) ids300 += (i ? ", T" : "T") + std::to_string(i);
  struct Case {
    const char* what;
    Json message;
    const char* refused_name;  // nullptr: allowed
    std::string logged;        // the allowed command's line; empty: not logged
  };
  // Some limits are tested on both sides: 300 ids pass and 301 do not, a value of 200 letters
  // passes and 201 does not. An empty list of ids is refused, yet an empty ts is allowed and
  // logged with nothing after the words.
  const Case cases[] = {
      {"ping with a text id", {{"id", "t-1"}, {"cmd", "ping"}}, nullptr, ""},
      {"ping with an args key", {{"id", 2}, {"cmd", "ping"}, {"args", {{"x", 1}}}}, "ping", ""},
      {"tweak id of 25", {{"id", 3}, {"cmd", "tweak"}, {"args", {{"id", std::string(25, 'x')}, {"action", "apply"}}}}, "tweak", ""},
      {"tweak id with a dot", {{"id", 4}, {"cmd", "tweak"}, {"args", {{"id", "a.b"}, {"action", "apply"}}}}, "tweak", ""},
      {"tweaks with 0 ids", {{"id", 5}, {"cmd", "tweaks"}, {"args", {{"ids", ids(0)}, {"action", "apply"}}}}, "tweaks", ""},
      {"tweaks with 301 ids", {{"id", 6}, {"cmd", "tweaks"}, {"args", {{"ids", ids(301)}, {"action", "apply"}}}}, "tweaks", ""},
      {"tweaks with 300 ids", {{"id", 7}, {"cmd", "tweaks"}, {"args", {{"ids", ids(300)}, {"action", "apply"}}}}, nullptr,
       "Включил твики (300): " + ids300},
      {"options with 21 values", {{"id", 8}, {"cmd", "options"}, {"args", {{"id", "T1"}, {"values", values(21)}}}}, "options", ""},
      {"options value of 201", {{"id", 9}, {"cmd", "options"}, {"args", {{"id", "T1"}, {"values", {{"v", std::string(201, 'z')}}}}}},
       "options", ""},
      {"options value with a tab", {{"id", 10}, {"cmd", "options"}, {"args", {{"id", "T1"}, {"values", {{"v", "a\tb"}}}}}},
       "options", ""},
      {"options value a number", {{"id", 11}, {"cmd", "options"}, {"args", {{"id", "T1"}, {"values", {{"v", 4}}}}}}, "options", ""},
      {"options value of 200", {{"id", 12}, {"cmd", "options"}, {"args", {{"id", "T1"}, {"values", {{"v", std::string(200, 'z')}}}}}},
       nullptr, "Изменил настройки твика T1"},
      {"level_undo with a time", {{"id", 13}, {"cmd", "level_undo"}, {"args", {{"ts", "2025-01-31T10:15:00.250"}}}}, nullptr,
       "Откатил уровень от 2025-01-31T10:15:00.250"},
      {"level_undo empty", {{"id", 14}, {"cmd", "level_undo"}, {"args", {{"ts", ""}}}}, nullptr, "Откатил уровень от "},
      {"level_undo with another letter", {{"id", 15}, {"cmd", "level_undo"}, {"args", {{"ts", "2025-01-31Z"}}}}, "level_undo", ""},
      {"unknown name of 50", {{"id", 16}, {"cmd", std::string(50, 'u')}}, "uuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuu", ""},
      {"no cmd and no id", {{"args", Json::object()}}, "", ""},
  };
  Connection c = accepted();
  for (const Case& row : cases) {
    SCOPED_TRACE(row.what);
    // The session is shared by the rows, so the log and the commands are compared with their sizes
    // before this row, not with fixed numbers.
    size_t lines = log_lines().size();
    size_t relayed = bridge_->commands().size();
    Json id = row.message.contains("id") ? row.message["id"] : Json(nullptr);
    auto reply = c.call(row.message);
    ASSERT_TRUE(reply);
    if (row.refused_name) {
      std::string refusal = std::string("команда «") + row.refused_name + "» не разрешена";
      EXPECT_EQ(*reply, (Json{{"error", refusal}, {"id", id}, {"ok", false}}));
      EXPECT_EQ(bridge_->commands().size(), relayed);
      // Logged in the minute's counted line of refusals (service_log tests).
    } else {
      // No command handler is set in this test, so the bridge gives its default answer, the same
      // pong for each allowed command.
      EXPECT_EQ(*reply, (Json{{"id", id}, {"ok", true}, {"result", {{"pong", true}}}}));
      EXPECT_EQ(bridge_->commands().size(), relayed + 1);
      // An allowed command with no log text, such as ping, must reach the page and still add no
      // line.
      EXPECT_EQ(log_lines().size(), lines + (row.logged.empty() ? 0 : 1));
      if (!row.logged.empty()) {
        EXPECT_EQ(log_lines().back(), "anna (192.168.1.20) | " + row.logged + " | true");
      }
    }
  }
  EXPECT_TRUE(c.helper->send(Json{{"bye", true}}));
  EXPECT_TRUE(c.result());
}

// Runs each HostSessionWays test three times, once for each transport, with way_name giving the
// run its name. Tests written with TEST_F are outside this and run once.
INSTANTIATE_TEST_SUITE_P(Ways, HostSessionWays, ::testing::Values(Way::tcp, Way::process, Way::quic), fixture::way_name);

}  // namespace
}  // namespace quorvant::remote
