/*
 * Tests what a save of the fps settings does: it corrects values, writes fps.json, answers, sends
 * an fps-config event, and brings the hotkey and the recording into line. Requests go in through
 * the registered command as JSON or straight to fps_set_config as a struct. The tests then compare
 * the places a save can reach, which are the reply, the file, the loaded record and the recorded
 * events; a refused or failed save must leave them as they were. The hotkey and recording tests
 * depend on live state too, so they start the thread or set the running flag first.
 */
#include "perf/fps_settings.h"

#include <thread>

#include <gtest/gtest.h>

#include "../perf_commands.h"
#include "core/json.h"
#include "fps_fixture.h"
#include "perf/fps_hotkey.h"
#include "perf/fps_recording.h"
#include "shell/command.h"
#include "shell/data_dir.h"
#include "support/event_recorder.h"
#include "support/eventually.h"

namespace quorvant::perf {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SettingsTest : public FpsTest {
 protected:
  void SetUp() override {
    FpsTest::SetUp();
    register_perf_commands_once();
    set_fps_app(fake_desktop());
  }
  fs::path file() const { return fs::path(shell::app_data_dir()) / "fps.json"; }
  // Belongs to the fixture, which gtest builds anew for each test, so a test may expect no
  // fps-config event at all.
  testing::EventRecorder events_;
};

TEST_F(SettingsTest, ValuesAreCorrectedSavedAndAnswered) {
  struct Case {
    const char* name;
    double scale, opacity;
    const char* corner;
    double saved_scale, saved_opacity;
    const char* saved_corner;
  };
  const Case cases[] = {
      {"too large, too faint, no corner", 3, 0.1, "xx", 2.0, 0.2, "tl"},
      {"too small", 0.5, 1.5, "br", 0.6, 1.0, "br"},
      {"in range", 1.25, 0.5, "bl", 1.25, 0.5, "bl"},
      {"empty corner", 1, 1, "", 1.0, 1.0, "tl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from the complete default record matters, because a record with a missing field is
    // refused before its values are looked at.
    Json config = fps_config_json(FpsConfig{});
    config["scale"] = c.scale;
    config["opacity"] = c.opacity;
    config["corner"] = c.corner;
    config["seen"] = Json::array({"x", "y"});
    auto reply = shell::invoke_command("fps_set_config", Json{{"config", config}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ((*reply)["scale"], c.saved_scale);
    EXPECT_EQ((*reply)["opacity"], c.saved_opacity);
    EXPECT_EQ((*reply)["corner"], c.saved_corner);
    // The caller's "seen" list is not kept: x and y go in, and low01 comes back.
    EXPECT_EQ((*reply)["seen"], Json::array({"low01"}));
    // The file holds the same record, indented, without a line end after it.
    std::string text = read_text(file());
    EXPECT_EQ(text, core::to_pretty(*reply));
    // Without this the load could be answered from memory and would not prove that the file reads
    // back to the same record.
    forget_fps_config_cache();
    EXPECT_EQ(fps_config_json(load_fps_config()), *reply);
    EXPECT_EQ(events_.payloads("fps-config").back(), *reply);
  }
}

TEST_F(SettingsTest, ARejectedHotkeyChangesNothing) {
  // A first good save gives the file and the event count something to be compared with.
  FpsConfig first;
  ASSERT_TRUE(fps_set_config(first));
  std::string before = read_text(file());
  std::size_t sent = events_.payloads("fps-config").size();
  Json config = fps_config_json(FpsConfig{});
  config["hotkey"] = "Ctrl";
  // A valid change beside the bad hotkey: if fields were applied one by one, the loaded scale
  // would become 2 instead of staying 1.0.
  config["scale"] = 2;
  auto reply = shell::invoke_command("fps_set_config", Json{{"config", config}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Неизвестная горячая клавиша");
  EXPECT_EQ(read_text(file()), before);
  EXPECT_EQ(load_fps_config().scale, 1.0);
  EXPECT_EQ(events_.payloads("fps-config").size(), sent);
}

TEST_F(SettingsTest, AMalformedRecordNamesTheStruct) {
  auto missing = shell::invoke_command("fps_set_config", Json{{"config", Json{{"metrics", Json::array()}}}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "invalid args `config` for command `fps_set_config`: missing field `corner`");
  // A string and a positional array: neither is accepted in place of an object with named fields.
  for (const Json& config : {Json("x"), Json::array({Json::array(), "tl", 1, 1, "F1", true, Json::array(), 0})}) {
    SCOPED_TRACE(config.dump());
    auto reply = shell::invoke_command("fps_set_config", Json{{"config", config}});
    ASSERT_FALSE(reply);
    EXPECT_NE(reply.error().find("struct FpsConfig"), std::string::npos) << reply.error();
  }
}

TEST_F(SettingsTest, AFailedWriteChangesNothing) {
  fs::create_directories(file());  // a folder where the file should go: the rename fails
  FpsConfig config;
  config.hotkey = "F1";
  config.csv = true;
  auto saved = fps_set_config(config);
  ASSERT_FALSE(saved);
  EXPECT_FALSE(saved.error().empty());
  EXPECT_EQ(load_fps_config().hotkey, "Shift+F11");
  EXPECT_TRUE(events_.payloads("fps-config").empty());
}

TEST_F(SettingsTest, TheHotkeyRestartsOnlyWhenItsTextChanges) {
  hotkey_thread(load_fps_config().hotkey);
  // Copies the combinations out under the desktop's lock, so the comparison afterwards needs no
  // lock.
  auto held = [] {
    std::lock_guard lock(fake_desktop().mutex);
    std::set<FakeDesktop::Combination> out;
    for (auto& [combination, queue] : fake_desktop().held) out.insert(combination);
    return out;
  };
  // Registration happens on the hotkey's own thread, hence the polling. The whole set must match,
  // so a wait also fails while an old combination is still held.
  auto wait_held = [&](std::set<FakeDesktop::Combination> want) {
    return testing::eventually([&] { return held() == want; }, "the hotkeys held");
  };
  ASSERT_TRUE(wait_held({{0x4004, 0x7A}}));
  // The queue's address stands for the thread's identity: the same pointer after a save means that
  // the hotkey was not registered again.
  FakeHotkeyQueue* before = fake_desktop().held.at({0x4004, 0x7A});
  FpsConfig config;
  config.scale = 1.5;
  ASSERT_TRUE(fps_set_config(config));  // the same text: the same thread
  EXPECT_EQ(fake_desktop().held.at({0x4004, 0x7A}), before);
  config.hotkey = "ctrl+alt+o";
  ASSERT_TRUE(fps_set_config(config));
  ASSERT_TRUE(wait_held({{0x4003, 0x4F}}));
  EXPECT_EQ(live_hotkey_threads(), 1u);
}

TEST_F(SettingsTest, CsvOpensARecordingOnlyWhileRunningAndClosesIt) {
  FpsConfig config;
  config.csv = true;
  ASSERT_TRUE(fps_set_config(config));  // stopped: nothing yet
  EXPECT_FALSE(fps_recording_path());
  // Switched off again so that the save made while running is a real change from off to on.
  config.csv = false;
  ASSERT_TRUE(fps_set_config(config));
  fps_state().running = true;  // as a start leaves it
  config.csv = true;
  ASSERT_TRUE(fps_set_config(config));
  ASSERT_TRUE(fps_recording_path());
  ASSERT_TRUE(fps_set_config(config));  // unchanged: the same file
  std::string path = *fps_recording_path();
  EXPECT_EQ(fps_recording_path(), path);
  config.csv = false;
  ASSERT_TRUE(fps_set_config(config));
  EXPECT_FALSE(fps_recording_path());
  fps_state().running = false;
}

}  // namespace
}  // namespace quorvant::perf
