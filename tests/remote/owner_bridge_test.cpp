/*
 * Checks the bridge that puts a consent request or a remote command to the page as an event and
 * blocks until an answer comes or a time limit passes. The event carries a reqId, and a listener
 * playing the page answers with the service_ui_reply command, which is matched to the waiting
 * request by that id. Because the call blocks, a listener has to be registered before the bridge
 * is asked. The fixture's recorder keeps the emitted events, so payloads and ids can be compared
 * afterwards.
 */
#include "remote/owner_bridge.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/json.h"
#include "shell/command.h"
#include "shell/events.h"
#include "support/event_recorder.h"
#include "remote_fixture.h"

namespace quorvant::remote {
namespace {

using namespace std::chrono_literals;

// The values follow the order of the peer object in the expected service-request text below:
// login, cabinet, pc, ip, path, avatar, place.
const PeerInfo PEER{"anna", "ABCDEFGHIJKLMNO", "DESKTOP-HELP", "192.168.1.20", "tcp", "", "Локальная сеть"};
// Long enough for any answer that is meant to arrive; short enough to show what happens without one.
const BridgeTiming SHORT{300ms, 300ms};
// For cases with an answer, where the limit should not be reached. Cases without one use SHORT, so
// that they cost about 300 ms instead of 30 s.
const BridgeTiming LONG{30s, 30s};

// Answers through the real command, so its argument checks run too. It succeeds with null even
// when no request is waiting for the id.
shell::CommandResult reply(const Json& id, const Json& value) {
  return shell::invoke_command("service_ui_reply", Json{{"reqId", id}, {"value", value}});
}

class BridgeTest : public fixture::RemoteTest {
 protected:
  // Answers every request of `event` with `value` on the emitting thread, after `delay`: the
  // answer is in before the session thread starts waiting.
  [[nodiscard]] shell::EventListener answer(const char* event, Json value, std::chrono::milliseconds delay = 0ms) {
    // The lambda holds copies of the value and the delay because it runs after answer() has
    // returned. The caller keeps the returned listener for as long as requests should be answered.
    return shell::listen_event(event, [value, delay](const Json& payload) {
      std::this_thread::sleep_for(delay);
      EXPECT_TRUE(reply(payload["reqId"], value));
    });
  }
  quorvant::testing::EventRecorder events_;
};

// Consent requests and commands draw ids from one count: the consent gets 1 and the command after
// it gets 2, so an answer cannot be taken for a request of the other kind.
TEST_F(BridgeTest, AnswerBeforeTheWaitBeginsIsDeliveredAndRequestIdsCountFromOne) {
  EventOwnerBridge bridge(LONG);
  {
    auto owner = answer("service-request", Json{{"allow", true}}, 1ms);
    EXPECT_TRUE(bridge.ask_owner_consent(PEER));
  }
  {
    auto owner = answer("service-cmd", Json{{"ok", true}, {"result", {{"pong", true}}}});
    auto result = bridge.run_remote_command("ping", Json{{"x", 1}});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, (Json{{"pong", true}}));
  }
  auto asked = events_.payloads("service-request");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(core::to_compact(asked[0]),
            R"({"peer":{"login":"anna","cabinet":"ABCDEFGHIJKLMNO","pc":"DESKTOP-HELP","ip":"192.168.1.20",)"
            R"("path":"tcp","avatar":"","place":"Локальная сеть"},"reqId":1})");
  auto commands = events_.payloads("service-cmd");
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(core::to_compact(commands[0]), R"({"cmd":"ping","args":{"x":1},"reqId":2})");
}

TEST_F(BridgeTest, FirstAnswerWinsAndLateAnswersChangeNothing) {
  EventOwnerBridge bridge(LONG);
  {
    // Both replies are accepted as commands, but the bridge returns the first value; the second
    // finds its request already answered.
    auto owner = shell::listen_event("service-cmd", [](const Json& payload) {
      EXPECT_TRUE(reply(payload["reqId"], Json{{"ok", true}, {"result", "first"}}));
      EXPECT_TRUE(reply(payload["reqId"], Json{{"ok", true}, {"result", "second"}}));
    });
    EXPECT_EQ(bridge.run_remote_command("status", nullptr).value(), Json("first"));
  }
  EventOwnerBridge hurried(SHORT);
  // No listener is registered here, so the wait runs out, and silence counts as refusal.
  EXPECT_FALSE(hurried.ask_owner_consent(PEER));
  Json late_id = events_.payloads("service-request").at(0)["reqId"];
  auto late = reply(late_id, Json{{"allow", true}});
  ASSERT_TRUE(late) << late.error();
  EXPECT_EQ(*late, Json(nullptr));
  // The late answer is not taken by the next request either, and unknown ids are accepted.
  EXPECT_FALSE(hurried.ask_owner_consent(PEER));
  // The first bridge emitted only service-cmd, so entries 0 and 1 are the two requests of the
  // hurried bridge. A fresh id is what keeps the late consent from allowing the second request.
  EXPECT_NE(events_.payloads("service-request").at(1)["reqId"], late_id);
  EXPECT_EQ(reply(987654321, true).value(), Json(nullptr));
}

TEST_F(BridgeTest, ConsentNeedsAllowExactlyTrue) {
  struct Case {
    const char* what;
    std::optional<Json> answer;
    bool allowed;
  };
  // Only an object whose allow is the boolean true gives consent. Text, numbers and a bare true
  // are refused, not converted, so a malformed answer cannot let a helper in.
  const Case cases[] = {
      {"allow true", Json{{"allow", true}}, true},
      {"allow true with more keys", Json{{"allow", true}, {"x", 1}}, true},
      {"allow false", Json{{"allow", false}}, false},
      {"allow as text", Json{{"allow", "true"}}, false},
      {"allow as number", Json{{"allow", 1}}, false},
      {"not an object", Json::array({true}), false},
      {"plain true", Json(true), false},
      {"no answer", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EventOwnerBridge bridge(c.answer ? LONG : SHORT);
    // Declared outside the if so that the listener lives until the bridge has returned; it stays
    // empty in the case without an answer.
    std::optional<shell::EventListener> owner;
    if (c.answer) owner.emplace(answer("service-request", *c.answer));
    EXPECT_EQ(bridge.ask_owner_consent(PEER), c.allowed);
  }
}

TEST_F(BridgeTest, CommandAnswersGiveTheResultOrTheErrorText) {
  struct Case {
    const char* what;
    std::optional<Json> answer;
    std::expected<Json, std::string> want;
  };
  // Success needs ok to be the boolean true, and a missing result then becomes null. Otherwise the
  // error is passed on if it is text, and any other answer gives the general failure text. Silence
  // has a text of its own, so the helper can tell it from a refusal.
  const Case cases[] = {
      {"ok with result", Json{{"ok", true}, {"result", {{"queued", true}}}}, Json{{"queued", true}}},
      {"ok without result", Json{{"ok", true}}, Json(nullptr)},
      {"ok false", Json{{"ok", false}}, std::unexpected(std::string("не выполнено"))},
      {"ok as number", Json{{"ok", 1}}, std::unexpected(std::string("не выполнено"))},
      {"error text", Json{{"ok", false}, {"error", "Нет такого твика"}}, std::unexpected(std::string("Нет такого твика"))},
      {"error not text", Json{{"ok", false}, {"error", 5}}, std::unexpected(std::string("не выполнено"))},
      {"not an object", Json("done"), std::unexpected(std::string("не выполнено"))},
      {"no answer", std::nullopt, std::unexpected(std::string("Quorvant на этом ПК не ответила"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EventOwnerBridge bridge(c.answer ? LONG : SHORT);
    std::optional<shell::EventListener> owner;
    if (c.answer) owner.emplace(answer("service-cmd", *c.answer));
    EXPECT_EQ(bridge.run_remote_command("tweak", Json{{"id", "x"}}), c.want);
  }
}

TEST_F(BridgeTest, ServiceEventsReachThePageUnchanged) {
  EventOwnerBridge bridge;
  Json payload = {{"kind", "disconnected"}, {"reason", "Помощник отключился"}};
  bridge.emit_service_event(payload);
  auto got = events_.wait_for("service-event");
  ASSERT_TRUE(got);
  // Compared as compact text, so the order of the keys counts as well as their values.
  EXPECT_EQ(core::to_compact(*got), core::to_compact(payload));
}

TEST_F(BridgeTest, ReplyWithMissingOrMistypedArgumentsFails) {
  struct Case {
    Json args;
    const char* error;
  };
  // Each case spoils one argument and keeps the other valid. The id must be an unsigned integer:
  // the text "1" is not converted and -1 is out of range. A missing value is an error, not a null
  // answer.
  const Case cases[] = {
      {Json{{"value", true}}, "invalid args `reqId` for command `service_ui_reply`: command service_ui_reply missing required key reqId"},
      {Json{{"reqId", "1"}, {"value", true}}, "invalid args `reqId` for command `service_ui_reply`: invalid type: string \"1\", expected u64"},
      {Json{{"reqId", -1}, {"value", true}}, "invalid args `reqId` for command `service_ui_reply`: invalid value: integer `-1`, expected u64"},
      {Json{{"reqId", 1}}, "invalid args `value` for command `service_ui_reply`: command service_ui_reply missing required key value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::to_compact(c.args));
    EXPECT_EQ(shell::invoke_command("service_ui_reply", c.args).error(), c.error);
  }
}

}  // namespace
}  // namespace quorvant::remote
