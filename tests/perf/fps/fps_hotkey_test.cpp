/*
 * Tests the hotkey from its text to its effect: parse_hotkey turns the text into modifiers and a
 * key code, and hotkey_thread grabs that combination on the fake desktop, where a press shows or
 * hides the overlay. Presses are served on another thread, which is why holds() and the event
 * recorder wait for a result instead of reading it once. A new call of hotkey_thread also retires
 * the hotkey set before it.
 */
#include "perf/fps_hotkey.h"

#include <thread>

#include <gtest/gtest.h>

#include "fps_fixture.h"
#include "support/event_recorder.h"
#include "support/eventually.h"

namespace quorvant::perf {
namespace {

using namespace std::chrono_literals;
using quorvant::testing::eventually;

TEST(ParseHotkey, EveryExampleOfTheRules) {
  struct Case {
    const char* text;
    std::optional<ParsedHotkey> parsed;
  };
  // The first number joins the modifier bits (1 alt, 2 ctrl, 4 shift, 8 win) with 0x4000, which in
  // Win32 suppresses repeats while the key is held down. Function keys count from 0x70, so F11 is
  // 0x70 + 10 = 0x7A. In A+B the last key wins.
  const Case cases[] = {
      {"Shift+F11", ParsedHotkey{0x4004, 0x7A}},
      {" ctrl + alt + o ", ParsedHotkey{0x4003, 0x4F}},
      {"Win+Home", ParsedHotkey{0x4008, 0x24}},
      {"F1", ParsedHotkey{0x4000, 0x70}},
      {"f", ParsedHotkey{0x4000, 0x46}},
      {"F01", ParsedHotkey{0x4000, 0x70}},
      {"F24", ParsedHotkey{0x4000, 0x87}},
      {"7", ParsedHotkey{0x4000, 0x37}},
      {"A+B", ParsedHotkey{0x4000, 0x42}},
      {"Control+Insert", ParsedHotkey{0x4002, 45}},
      {"alt+End", ParsedHotkey{0x4001, 35}},
      {"PageUp", ParsedHotkey{0x4000, 33}},
      {"PAGEDOWN", ParsedHotkey{0x4000, 34}},
      {"Pause", ParsedHotkey{0x4000, 19}},
      {"ScrollLock", ParsedHotkey{0x4000, 145}},
      {"f0", std::nullopt},
      {"f25", std::nullopt},
      {"f1x", std::nullopt},
      {"Ctrl", std::nullopt},
      {"Ctrl+Shift", std::nullopt},
      {"Ctrl+Esc", std::nullopt},
      {"Ctrl+Space", std::nullopt},
      {"Ctrl+\xD0\x96", std::nullopt},  // a Cyrillic letter
      {"", std::nullopt},
      {"Ctrl+", std::nullopt},
      {"+A", std::nullopt},
      {"Ctrl++A", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_hotkey(c.text), c.parsed);
  }
}

class HotkeyTest : public FpsTest {
 protected:
  void SetUp() override {
    FpsTest::SetUp();
    set_fps_app(fake_desktop());
  }
  // Waits until `held` is what the desktop's hotkeys hold.
  ::testing::AssertionResult holds(std::set<FakeDesktop::Combination> held) {
    return eventually(
        [&] {
          std::set<FakeDesktop::Combination> now;
          std::lock_guard lock(fake_desktop().mutex);
          for (auto& [combination, queue] : fake_desktop().held) now.insert(combination);
          return now == held;
        },
        "the hotkeys held");
  }
  testing::EventRecorder events_;
};

TEST_F(HotkeyTest, QuickRestartsLeaveOneThreadHoldingTheLastKey) {
  for (int round = 0; round < 20; ++round) {
    hotkey_thread("Shift+F11");
    hotkey_thread("Ctrl+O");
    hotkey_thread("Shift+F11");
  }
  ASSERT_TRUE(holds({{0x4004, 0x7A}}));
  EXPECT_EQ(live_hotkey_threads(), 1u);
  // The same key again: the new registration succeeds although the old thread held it.
  hotkey_thread("Shift+F11");
  ASSERT_TRUE(holds({{0x4004, 0x7A}}));
  EXPECT_EQ(live_hotkey_threads(), 1u);
}

TEST_F(HotkeyTest, ARejectedTextAfterAWorkingOneLeavesNoGrab) {
  hotkey_thread("Win+Home");
  ASSERT_TRUE(holds({{0x4008, 0x24}}));
  hotkey_thread("Ctrl");
  ASSERT_TRUE(holds({}));
  EXPECT_EQ(live_hotkey_threads(), 0u);
}

TEST_F(HotkeyTest, ACombinationHeldElsewhereLeavesTheHotkeyOff) {
  FakeHotkeyQueue other(fake_desktop());
  ASSERT_TRUE(other.register_hotkey(1, 0x4004, 0x7A));
  hotkey_thread("Shift+F11");
  EXPECT_TRUE(eventually([] { return live_hotkey_threads() == 0; }, "the hotkey thread's end"))
      << live_hotkey_threads();
  // The desktop's table keeps a bare pointer to this local queue, and reset() does not clear that
  // table: without the release a later test would find Shift+F11 taken by a queue that is gone.
  other.unregister_hotkey(1);
}

TEST_F(HotkeyTest, APressShowsTheOverlayAndTheNextHidesIt) {
  hotkey_thread("Shift+F11");
  ASSERT_TRUE(holds({{0x4004, 0x7A}}));
  ASSERT_TRUE(fake_desktop().press({0x4004, 0x7A}));
  auto shown = events_.wait_for("fps-overlay", 1, 10s);
  ASSERT_TRUE(shown);
  EXPECT_EQ(*shown, true);
  EXPECT_TRUE(fps_state().running.load());  // the show started the monitor
  ASSERT_TRUE(fake_desktop().press({0x4004, 0x7A}));
  auto hidden = events_.wait_for("fps-overlay", 2, 10s);
  ASSERT_TRUE(hidden);
  EXPECT_EQ(*hidden, false);
  // The flag is read without a wait, so it must change before the event goes out.
  EXPECT_FALSE(fps_state().overlay_visible.load());
}

TEST_F(HotkeyTest, NoHotkeysOnTheDesktopLeaveItOff) {
  // Makes create_hotkey_queue return null; the fixture's reset() turns hotkeys on again before the
  // next test.
  fake_desktop().hotkeys = false;
  hotkey_thread("Shift+F11");
  EXPECT_EQ(live_hotkey_threads(), 0u);
}

}  // namespace
}  // namespace quorvant::perf
