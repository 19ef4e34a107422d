// What the frame-rate tests share: a desktop that only answers the foreground question, and a
// fixture with its own machine root and data directory whose monitor is stopped afterwards.
#pragma once

#include "perf/fps.h"
#include "perf/fps_config.h"
#include "perf/fps_state.h"
#include "support/null_desktop.h"
#include "support/test_machine.h"

namespace quorvant::perf {

using FakeDesktop = testing::NullDesktop;

// The one desktop handed to the monitor in this test program.
inline FakeDesktop& fake_desktop() {
  static FakeDesktop desktop;
  return desktop;
}

class FpsTest : public testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    forget_fps_config_cache();
  }
  void TearDown() override {
    fps_shutdown();
    forget_fps_config_cache();
    MachineTest::TearDown();
  }
};

}  // namespace quorvant::perf
