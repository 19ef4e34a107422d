/*
 * Sends events through emit_event and checks what arrives at a recorder, at a back-end listener or
 * at a sink the test sets itself. An invalid name makes emit_event return false, while a missing
 * or throwing receiver does not. The sink is shared state that outlives a single call, so a test
 * that sets it also clears it.
 */
#include "shell/events.h"

#include <thread>

#include <gtest/gtest.h>

#include "core/json.h"
#include "support/event_recorder.h"

namespace quorvant::shell {
namespace {

TEST(EmitEvent, NameRule) {
  for (const char* good : {"update-event", "run-event", "a/b:c_d-9", "X"}) EXPECT_TRUE(is_valid_event_name(good)) << good;
  for (const char* bad : {"run event", "run.event", "событие", "a\nb", "run-event!"})
    EXPECT_FALSE(is_valid_event_name(bad)) << bad;
  testing::EventRecorder recorder;
  EXPECT_FALSE(emit_event("bad name", Json::object()));
  EXPECT_TRUE(emit_event("good-name", Json::object()));
  // Just one event was recorded, so the refused name never reached the recorder.
  ASSERT_EQ(recorder.events().size(), 1u);
  EXPECT_EQ(recorder.events()[0].first, "good-name");
}

TEST(EmitEvent, EventsOfOneSenderArriveInOrder) {
  testing::EventRecorder recorder;
  std::thread sender([] {
    for (int i = 0; i < 500; ++i) emit_event("update-event", Json{{"phase", "copy"}, {"done", i}});
    emit_event("update-event", Json{{"phase", "ready"}, {"version", "1.0.0"}});
  });
  // 500 "copy" events plus the closing "ready" one make 501.
  auto last = recorder.wait_for("update-event", 501);
  sender.join();
  ASSERT_TRUE(last);
  EXPECT_EQ((*last)["phase"], "ready");
  auto payloads = recorder.payloads("update-event");
  for (int i = 0; i < 500; ++i) ASSERT_EQ(payloads[i]["done"], i);
  EXPECT_FALSE(recorder.wait_for("never-sent", 1, std::chrono::milliseconds(10)));
}

TEST(EmitEvent, BackEndListenersHearTheirNameUntilDropped) {
  std::vector<Json> heard;
  {
    // The callback holds `heard` by reference, so the vector is declared outside the block that
    // ends the listener.
    auto listener = listen_event("service-cmd", [&](const Json& p) { heard.push_back(p); });
    emit_event("service-cmd", Json(1));
    emit_event("other-event", Json(2));
    // The registration follows the move: 3 is still heard, and 4 is not, because `moved` ends with
    // the block.
    auto moved = std::move(listener);
    emit_event("service-cmd", Json(3));
  }
  emit_event("service-cmd", Json(4));
  EXPECT_EQ(heard, (std::vector<Json>{1, 3}));
}

TEST(EmitEvent, WithoutAReceiverNothingFails) {
  set_event_sink(nullptr);
  EXPECT_TRUE(emit_event("run-event", Json::object()));
  set_event_sink([](std::string_view, const Json&) { throw std::runtime_error("page gone"); });
  EXPECT_TRUE(emit_event("run-event", Json::object()));
  // Clears the throwing sink so that later tests do not inherit it.
  set_event_sink(nullptr);
}

}  // namespace
}  // namespace quorvant::shell
