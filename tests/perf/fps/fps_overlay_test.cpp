/*
 * Tests where the overlay window goes and what showing, hiding and stopping do to it. The
 * placement test is pure arithmetic on a monitor's rectangle and scale. The others act through the
 * overlay functions or the shell commands, then compare the recorded desktop calls, which
 * take_calls() empties on each read, and the payloads of the fps-overlay event.
 */
#include "perf/fps_overlay.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "../perf_commands.h"
#include "core/json.h"
#include "fps_fixture.h"
#include "shell/command.h"
#include "support/event_recorder.h"

namespace quorvant::perf {
namespace {

using namespace std::chrono_literals;

TEST(OverlayPlacement, CornersMarginsAndClamps) {
  const double NaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    platform::MonitorInfo monitor;
    double width, height;
    const char* corner;
    OverlayPlacement expected;
  };
  const platform::MonitorInfo HD{0, 0, 1920, 1080, 1.0};
  // At scale 1 the margin is 12 at the left, top and right but 48 at the bottom: bottom right
  // gives x = 1920 - 200 - 12 = 1708 and y = 1080 - 100 - 48 = 932. Scale 1.5 turns the 12 into
  // 18. Sizes round up, so 201 * 1.25 = 251.25 becomes 252. A NaN height becomes 0, yet y is
  // worked out from the NaN itself and ends at 0, not at 1080 - 0 - 48 = 1032.
  const Case cases[] = {
      {"bottom right", HD, 200, 100, "br", {200, 100, 1708, 932}},
      {"scale 1.5, top left", {0, 0, 1920, 1080, 1.5}, 200, 100, "tl", {300, 150, 18, 18}},
      {"top right", HD, 200, 100, "tr", {200, 100, 1708, 12}},
      {"bottom left", HD, 200, 100, "bl", {200, 100, 12, 932}},
      {"empty corner is top left", HD, 200, 100, "", {200, 100, 12, 12}},
      {"a monitor left of the primary origin", {-1920, -200, 1920, 1080, 1.0}, 200, 100, "br", {200, 100, -212, 732}},
      {"fractions round the size up", {0, 0, 1920, 1080, 1.25}, 201, 99, "tl", {252, 124, 15, 15}},
      {"a size that is not a number", HD, NaN, 100, "tl", {0, 100, 12, 12}},
      {"a position that is not a number", HD, 200, NaN, "br", {200, 0, 1708, 0}},
      {"negative size", HD, -50, 100, "tl", {0, 100, 12, 12}},
      {"huge size", HD, 1e12, 1e12, "br", {4294967295u, 4294967295u, -2147483648, -2147483648}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OverlayPlacement p = overlay_placement(c.monitor, c.width, c.height, c.corner);
    EXPECT_EQ(p.width, c.expected.width);
    EXPECT_EQ(p.height, c.expected.height);
    EXPECT_EQ(p.x, c.expected.x);
    EXPECT_EQ(p.y, c.expected.y);
  }
}

class OverlayTest : public FpsTest {
 protected:
  void SetUp() override {
    FpsTest::SetUp();
    register_perf_commands_once();
  }
  testing::EventRecorder events_;
};

TEST_F(OverlayTest, BeforeTheSetupTheToggleIsNotReady) {
  // This test runs first in its own process: no handle has been handed over yet.
  if (fps_app()) GTEST_SKIP() << "the handle was set by an earlier test of this process";
  EXPECT_EQ(toggle_overlay_window(true).error(), "программа ещё не готова");
  // Placing has nothing to do without a window and succeeds, while showing needs the handle and
  // fails.
  EXPECT_TRUE(place_overlay_window(200, 100));
  EXPECT_TRUE(events_.payloads("fps-overlay").empty());
}

TEST_F(OverlayTest, ShowCreatesOnceStartsTheMonitorAndHideKeepsTheWindow) {
  set_fps_app(fake_desktop());
  // Hiding without a window: success, nothing else.
  EXPECT_TRUE(toggle_overlay_window(false));
  EXPECT_TRUE(fake_desktop().take_calls().empty());
  EXPECT_TRUE(events_.payloads("fps-overlay").empty());

  ASSERT_TRUE(toggle_overlay_window(true));
  EXPECT_TRUE(fps_state().running.load());
  EXPECT_TRUE(fps_state().overlay_visible.load());
  // The fake window starts with 0x00080008 (layered, topmost); the show adds 0x08000000 (no
  // activation), 0x80 (tool window) and 0x20 (mouse input passes through), which makes 0x080800A8.
  // The styles are in place before the window is shown.
  EXPECT_EQ(fake_desktop().take_calls(),
            (std::vector<std::string>{"create overlay index.html#overlay Quorvant FPS 240x200 transparent on-top",
                                      "ignore cursor", "style 0x080800A8", "alpha 255", "show overlay"}));
  ASSERT_TRUE(toggle_overlay_window(true));
  ASSERT_TRUE(toggle_overlay_window(false));
  EXPECT_FALSE(fps_state().overlay_visible.load());
  // The window exists now, so nothing is created, but its styles are set again on each call, even
  // before a hide.
  EXPECT_EQ(fake_desktop().take_calls(),
            (std::vector<std::string>{"ignore cursor", "style 0x080800A8", "alpha 255", "show overlay", "ignore cursor",
                                      "style 0x080800A8", "alpha 255", "hide overlay"}));
  std::vector<Json> sent = events_.payloads("fps-overlay");
  EXPECT_EQ(sent, (std::vector<Json>{true, true, false}));
}

TEST_F(OverlayTest, AFailedCreationIsTheFrameworksText) {
  set_fps_app(fake_desktop());
  fake_desktop().create_error = "окно не создано";
  EXPECT_EQ(toggle_overlay_window(true).error(), "окно не создано");
  // The flag and the event follow only a successful creation, so a failure leaves both untouched.
  EXPECT_FALSE(fps_state().overlay_visible.load());
  EXPECT_TRUE(events_.payloads("fps-overlay").empty());
}

TEST_F(OverlayTest, LayoutPlacesTheWindowInTheConfiguredCorner) {
  set_fps_app(fake_desktop());
  EXPECT_TRUE(place_overlay_window(200, 100));  // no window yet: nothing
  EXPECT_TRUE(fake_desktop().take_calls().empty());
  ASSERT_TRUE(toggle_overlay_window(true));
  fake_desktop().take_calls();
  FpsConfig config;
  config.corner = "br";
  cache_fps_config(config);
  ASSERT_TRUE(shell::invoke_command("fps_overlay_layout", Json{{"width", 200}, {"height", 100}}));
  EXPECT_EQ(fake_desktop().take_calls(), (std::vector<std::string>{"size 200x100", "position 1708,932"}));
  // Reading the monitor can succeed and find none, or fail: the first gives a text of its own, the
  // second passes the error on unchanged.
  fake_desktop().monitor = std::optional<platform::MonitorInfo>();
  EXPECT_EQ(place_overlay_window(200, 100).error(), "нет монитора");
  fake_desktop().monitor = std::unexpected(std::string("монитор не прочитан"));
  EXPECT_EQ(place_overlay_window(200, 100).error(), "монитор не прочитан");
}

TEST_F(OverlayTest, StopHidesTheOverlayOnlyWhenItExists) {
  set_fps_app(fake_desktop());
  ASSERT_EQ(shell::invoke_command("fps_stop", Json::object()), Json(nullptr));
  // Without a window the stop sends no event, which is why the list below holds just the show and
  // the second stop.
  EXPECT_TRUE(events_.payloads("fps-overlay").empty());
  ASSERT_EQ(shell::invoke_command("fps_overlay", Json{{"show", true}}), Json(nullptr));
  ASSERT_EQ(shell::invoke_command("fps_stop", Json::object()), Json(nullptr));
  EXPECT_EQ(events_.payloads("fps-overlay"), (std::vector<Json>{true, false}));
  EXPECT_FALSE(fps_state().running.load());
}

}  // namespace
}  // namespace quorvant::perf
