/*
 * Tests the arithmetic behind one frame-rate tick: frame times become the rate, the lows and the
 * graph, and system times and sensor readings become processor load, temperature and clock. The
 * frame tests build windows of timestamped frames, most with steady(), and figures() measures them
 * at the fixed instant NOW, so nothing waits or reads a real clock. The processor tests call their
 * functions directly, and the last test pins the JSON text of a tick.
 */
#include "perf/fps_figures.h"

#include <gtest/gtest.h>

#include "core/json.h"

namespace quorvant::perf {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A fixed instant lets the 1 s and 2 s limits be tested to the millisecond; the hour keeps frames
// a few seconds older after the clock's epoch.
const Clock::time_point NOW = Clock::time_point{} + 1h;

// `count` frames of `ms` each, the last one `last_age` before NOW, spaced by their frame time.
ProcessFrames steady(std::string app, std::size_t count, double ms, std::chrono::milliseconds last_age = 0ms) {
  ProcessFrames p{std::move(app), {}};
  for (std::size_t i = 0; i < count; ++i) {
    // The oldest frame goes in first: 3 frames of 10 ms with last_age 0 get the ages 20, 10 and 0
    // ms.
    auto age = last_age + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms) *
                                                                        static_cast<double>(count - 1 - i));
    p.frames.push_back({NOW - age, ms});
  }
  return p;
}

FpsTick figures(const FrameWindows& windows, std::uint32_t foreground = 0) {
  FpsTick tick;
  frame_figures(NOW, windows, foreground, tick);
  return tick;
}

TEST(FrameFigures, SteadyHundredFramesPerSecond) {
  FpsTick t = figures({{7, steady("game.exe", 200, 10.0)}}, 7);
  EXPECT_EQ(t.app, "game.exe");
  EXPECT_DOUBLE_EQ(*t.frametime, 10.0);
  EXPECT_DOUBLE_EQ(*t.fps, 100.0);
  EXPECT_DOUBLE_EQ(*t.low1, 100.0);
  EXPECT_DOUBLE_EQ(*t.low01, 100.0);
  EXPECT_EQ(t.graph, std::vector<double>(120, 10.0));
}

TEST(FrameFigures, LowsAverageTheSlowestShare) {
  struct Case {
    const char* name;
    std::size_t n;
    std::size_t slow;  // how many frames took 50 ms (the rest 10 ms); the slowest come first
    double low1;
    double low01;
  };
  // k1 is a hundredth and k01 a thousandth of the frame count, rounded down but at least 1; a low
  // is 1000 divided by the mean of that many slowest times. With 5 slow frames in 1000, k1 = 10
  // gives (5 * 50 + 5 * 10) / 10 = 30 ms, or 33.3 fps. The slow frames among 2500 are about 2.5 s
  // old, so the lows must cover the whole window.
  const Case cases[] = {
      {"1000 frames, 10 slow: k1 = 10, k01 = 1", 1000, 10, 20.0, 20.0},
      {"1000 frames, 5 slow: half of k1 slow", 1000, 5, 1000.0 / 30.0, 20.0},
      {"150 frames: k1 = k01 = 1", 150, 1, 20.0, 20.0},
      {"2500 frames, 2 slow: k01 = 2", 2500, 2, 1000.0 / ((2 * 50.0 + 23 * 10.0) / 25), 20.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessFrames p{"game.exe", {}};
    for (std::size_t i = 0; i < c.n; ++i) p.frames.push_back({NOW - 1ms * (c.n - i), i < c.slow ? 50.0 : 10.0});
    FpsTick t = figures({{1, p}});
    EXPECT_NEAR(*t.low1, c.low1, 1e-9);
    EXPECT_NEAR(*t.low01, c.low01, 1e-9);
    EXPECT_EQ(t.graph.size(), std::min<std::size_t>(c.n, 120));
    EXPECT_EQ(t.graph.back(), p.frames.back().ms);
  }
}

TEST(FrameFigures, WhichProcessIsMeasured) {
  struct Case {
    const char* name;
    FrameWindows windows;
    std::uint32_t foreground;
    std::optional<std::string> app;
  };
  // The editor's frames are 3000 to 3040 ms old, past the 2 s limit, so being in the foreground
  // does not help it. Foreground 0 matches none of the keys, which leaves the choice to the frames
  // alone.
  const Case cases[] = {
      {"the foreground game", {{1, steady("a.exe", 100, 10)}, {2, steady("b.exe", 50, 10)}}, 2, "b.exe"},
      {"the foreground presents nothing: the background game",
       {{1, steady("game.exe", 100, 10)}, {2, steady("editor.exe", 5, 10, 3000ms)}}, 2, "game.exe"},
      {"the most recent frames: 60 beats 30", {{1, steady("thirty.exe", 30, 33)}, {2, steady("sixty.exe", 60, 16)}}, 0,
       "sixty.exe"},
      {"a sample exactly 2 s old counts", {{1, steady("edge.exe", 1, 10, 2000ms)}}, 0, "edge.exe"},
      {"older than 2 s: nothing measured", {{1, steady("old.exe", 50, 10, 2001ms)}}, 0, std::nullopt},
      {"no windows", {}, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FpsTick t = figures(c.windows, c.foreground);
    EXPECT_EQ(t.app, c.app);
  }
}

TEST(FrameFigures, APausedGameKeepsItsNameWithoutFigures) {
  // The last frame, 1500 ms old, is inside the 2 s that choose the process but outside the 1 s the
  // figures need, so even the lows and the graph stay empty.
  FpsTick t = figures({{1, steady("game.exe", 100, 10, 1500ms)}});
  EXPECT_EQ(t.app, "game.exe");
  EXPECT_FALSE(t.fps);
  EXPECT_FALSE(t.low1);
  EXPECT_FALSE(t.low01);
  EXPECT_FALSE(t.frametime);
  EXPECT_TRUE(t.graph.empty());
  // A frame exactly 1 s old still counts for the rate.
  FpsTick edge = figures({{1, steady("game.exe", 1, 25, 1000ms)}});
  EXPECT_DOUBLE_EQ(*edge.fps, 40.0);
}

TEST(CpuLoadBetween, BusyShareOfTheTotal) {
  struct Case {
    const char* name;
    platform::SystemTimes before, after;
    std::optional<double> load;
  };
  // Each triple starts with the idle time, and the other two sum to a total that already contains
  // it. A quarter busy: the total grows from 300 to 400 and idle by 75, so (100 - 75) / 100 = 25
  // %.
  const Case cases[] = {
      {"a quarter busy", {100, 200, 100}, {175, 300, 100}, 25.0},
      {"no growth", {100, 200, 100}, {100, 200, 100}, std::nullopt},
      {"total went down", {100, 200, 100}, {100, 150, 100}, std::nullopt},
      {"idle went down: counted as 0", {100, 200, 100}, {50, 250, 150}, 100.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cpu_load_between(c.before, c.after), c.load);
  }
}

hardware::Hardware cpu(std::vector<std::pair<std::string, double>> temps, std::vector<double> clocks = {}) {
  hardware::Hardware h{"/cpu/0", "CPU", "Cpu", std::nullopt, {}, {}};
  for (auto& [name, value] : temps) h.sensors.push_back({name, name, "Temperature", value, std::nullopt});
  for (std::size_t i = 0; i < clocks.size(); ++i) {
    std::string name = "Core #" + std::to_string(i + 1);
    h.sensors.push_back({name, name, "Clock", clocks[i], std::nullopt});
  }
  // The mean has to leave this clock out: counting it would turn 3500 into (3000 + 4000 + 100) / 3
  // = 2366.7, and a device without core clocks would report 100.
  h.sensors.push_back({"bus", "Bus Speed", "Clock", 100.0, std::nullopt});
  return h;
}

TEST(CpuTemperature, NamePartsInTableOrderElseTheFirstCandidate) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, double>> temps;
    std::optional<double> expected;
  };
  // In the first two rows the wanted reading stands second, so taking the first sensor would fail;
  // in the second row it is also the cooler one.
  const Case cases[] = {
      {"Tctl before Package", {{"CPU Package", 50}, {"Core (Tctl/Tdie)", 60}}, 60},
      {"Package before Core Max", {{"Core Max", 70}, {"CPU Package", 50}}, 50},
      {"no name part: the first", {{"CPU Core #1", 41}, {"CPU Core #2", 42}}, 41},
      {"0.5 is never a candidate", {{"CPU Package", 0.5}}, std::nullopt},
      {"no candidate", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<hardware::Hardware> devices{cpu(c.temps)};
    EXPECT_EQ(cpu_temperature(hardware::all_sensors(devices)), c.expected);
  }
}

TEST(CpuClock, MeanOfTheCoreClocks) {
  std::vector<hardware::Hardware> with{cpu({}, {3000, 4000})};
  EXPECT_EQ(cpu_clock(hardware::all_sensors(with)), 3500.0);
  std::vector<hardware::Hardware> without{cpu({})};
  EXPECT_FALSE(cpu_clock(hardware::all_sensors(without)));
}

TEST(FpsTickJson, KeysInOrderAndNullsForAbsentOrNotFinite) {
  FpsTick t;
  // JSON has no infinity, so this has to come out as null, like the fields left unset.
  t.fps = std::numeric_limits<double>::infinity();
  t.graph = {10.0, 12.5};
  t.ram_used_mb = 1;
  t.presentmon = "ok";
  EXPECT_EQ(write_fps_tick(t),
            R"({"app":null,"fps":null,"low1":null,"low01":null,"frametime":null,"graph":[10.0,12.5],"cpuLoad":null,)"
            R"("cpuTemp":null,"cpuMhz":null,"gpuLoad":null,"gpuTemp":null,"gpuCoreMhz":null,"gpuMemMhz":null,)"
            R"("ramUsedMb":1,"ramTotalMb":null,"vramUsedMb":null,"vramTotalMb":null,"presentmon":"ok",)"
            R"("recording":null,"overlay":false})");
}

}  // namespace
}  // namespace quorvant::perf
