// A capture of a few minutes, generated here, is replayed through the CSV rules and the frame
// figures with CPUStartTime as the clock; an independent script computes the definitions from the
// same file and must agree tick by tick.
#include <algorithm>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/command_line.h"
#include "core/json.h"
#include "perf/fps_capture.h"
#include "perf/fps_figures.h"
#include "platform/process.h"
#include "support/test_machine.h"

namespace quorvant::perf {
namespace {

using Clock = std::chrono::steady_clock;

// A game at 60 to 240 frames per second with stutters and pauses of 1.5 s and 3 s, beside a
// launcher at about 25; the rows in time order, as PresentMon writes them.
std::string generated_capture() {
  struct Row {
    double at, ms;
    bool game;
  };
  std::uint64_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(seed >> 11) / static_cast<double>(1ull << 53);
  };
  const double END = 180'000;
  std::vector<Row> rows;
  for (double at = 0; at < END;) {
    double ms = next() < 0.0005 ? 100 + 400 * next() : 1000.0 / (60 + 180 * next());
    at += ms;
    if (at > 60'000 && at < 61'500) at = 61'500;
    if (at > 120'000 && at < 123'000) at = 123'000;
    rows.push_back({at, ms, true});
  }
  for (double at = 0; at < END;) {
    double ms = 38 + 4 * next();
    at += ms;
    rows.push_back({at, ms, false});
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.at < b.at; });
  std::string out = "Application,ProcessID,SwapChainAddress,PresentRuntime,FrameType,CPUStartTime,FrameTime,CPUBusy\n";
  for (const Row& r : rows) {
    char line[160];
    std::snprintf(line, sizeof line, "%s,%u,0x0,DXGI,Application,%.4f,%.4f,1.0\n", r.game ? "game.exe" : "launcher.exe",
                  r.game ? 4242u : 77u, r.at, r.ms);
    out += line;
  }
  return out;
}

TEST(FpsReplay, FiguresAgreeWithAnIndependentComputation) {
  testing::TempDir temp;
  std::string capture = generated_capture();
  std::ofstream((temp.path() / "capture.csv").string()) << capture;
  std::ofstream figures_out((temp.path() / "figures.jsonl").string());
  const Clock::time_point origin = Clock::time_point{} + std::chrono::hours(1);
  auto at = [&](double ms) { return origin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms)); };

  FrameCsv csv;
  FrameWindows windows;
  double next_tick = 500;
  std::size_t ticks = 0;
  std::istringstream lines(capture);
  for (std::string line; std::getline(lines, line);) {
    auto frame = csv.feed(line);
    if (!frame) continue;
    double start = std::stod(line.substr(line.find(",Application,") + 13));
    while (next_tick < start) {
      FpsTick tick;
      frame_figures(at(next_tick), windows, 0, tick);
      Json row = fps_tick_json(tick);
      row["t"] = next_tick;
      figures_out << core::to_compact(row) << '\n';
      next_tick += 500;
      ++ticks;
    }
    add_frame(windows, *frame, at(start));
  }
  figures_out.close();
  ASSERT_GT(ticks, 300u);

  std::string script = FPS_REPLAY_SCRIPT;
  std::vector<std::string> argv{"/usr/bin/python3", script, (temp.path() / "capture.csv").string(),
                                (temp.path() / "figures.jsonl").string()};
  auto run = platform::run_captured({argv[0], core::build_command_line(argv).value(), {}});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 0) << run->out << run->err;
}

}  // namespace
}  // namespace quorvant::perf
