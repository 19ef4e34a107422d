// The frame-rate monitor's costs: the CSV reader's lines per second on PresentMon v2 rows (against
// the 2,000 lines per second of four processes at 500 fps), and the snapshot with one and with
// four full 10-second windows at 500 fps, as the figures alone and as the whole fps_snapshot.
#include <benchmark/benchmark.h>

#include <thread>

#include "perf/fps_capture.h"
#include "perf/fps_figures.h"
#include "perf/fps_snapshot.h"
#include "perf/fps_state.h"

namespace {

using namespace quorvant;
using Clock = std::chrono::steady_clock;

constexpr std::size_t WINDOW = 5000;  // 10 s at 500 fps

std::string v2_rows(std::size_t count) {
  std::string out =
      "Application,ProcessID,SwapChainAddress,PresentRuntime,SyncInterval,PresentFlags,AllowsTearing,PresentMode,"
      "FrameType,CPUStartTime,FrameTime,CPUBusy,CPUWait,GPULatency,GPUTime,GPUBusy,GPUWait,DisplayLatency,DisplayedTime\n";
  for (std::size_t i = 0; i < count; ++i) {
    char row[256];
    std::snprintf(row, sizeof row,
                  "game%zu.exe,%zu,0x000001F2A3B4C5D0,DXGI,0,0,1,Hardware: Independent Flip,Application,%.4f,2.0000,"
                  "1.5000,0.5000,0.3000,1.2000,1.1000,0.1000,4.0000,2.0000\n",
                  i % 4, 1000 + i % 4, static_cast<double>(i) * 0.5);
    out += row;
  }
  return out;
}

void BM_CsvReaderLines(benchmark::State& state) {
  const std::size_t lines = 200'000;
  const std::string text = v2_rows(lines);
  perf::FpsState& s = perf::fps_state();
  s.running = true;
  for (auto _ : state) {
    std::uint64_t start = s.start.fetch_add(1) + 1;
    {
      std::lock_guard lock(s.windows_mutex);
      s.windows.emplace();
    }
    auto pipe = platform::make_pipe();
    std::thread writer([w = std::move(pipe->second), &text]() mutable { (void)w.write(text); });
    perf::presentmon_reader(std::move(pipe->first), start);
    writer.join();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines));
  state.counters["headroom"] = benchmark::Counter(static_cast<double>(lines) / 2000.0,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CsvReaderLines)->Unit(benchmark::kMillisecond)->UseRealTime();

perf::FrameWindows full_windows(int processes, Clock::time_point now) {
  perf::FrameWindows windows;
  for (int p = 0; p < processes; ++p) {
    perf::ProcessFrames& frames = windows[static_cast<std::uint32_t>(1000 + p)];
    frames.app = "game" + std::to_string(p) + ".exe";
    for (std::size_t i = 0; i < WINDOW; ++i)
      frames.frames.push_back({now - std::chrono::microseconds(2000 * (WINDOW - i)), 1.5 + 0.001 * static_cast<double>(i % 997)});
  }
  return windows;
}

void BM_FrameFigures(benchmark::State& state) {
  auto now = Clock::now();
  perf::FrameWindows windows = full_windows(static_cast<int>(state.range(0)), now);
  for (auto _ : state) {
    perf::FpsTick tick;
    perf::frame_figures(now, windows, 0, tick);
    benchmark::DoNotOptimize(tick);
  }
}
BENCHMARK(BM_FrameFigures)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

// The whole snapshot as the ticker takes it (companion and NVML readings included, the companion's
// answer cached for 800 ms); the windows' samples stay young enough for the choice.
void BM_FpsSnapshot(benchmark::State& state) {
  perf::FpsState& s = perf::fps_state();
  s.running = true;
  (void)perf::fps_snapshot();  // the first one waits 200 ms for the processor load
  for (auto _ : state) {
    state.PauseTiming();
    {
      std::lock_guard lock(s.windows_mutex);
      s.windows = full_windows(static_cast<int>(state.range(0)), Clock::now());
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(perf::fps_snapshot());
  }
  s.running = false;
}
BENCHMARK(BM_FpsSnapshot)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

}  // namespace
