// Script jobs: the line rules over a realistic mix, and a job reading 100,000 protocol lines
// from a real child (events per second at the sink, write-to-event latency) beside a plain read
// of the same bytes from the same kind of child.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "deploy/jobs.h"
#include "deploy/line_protocol.h"
#include "deploy/scripts.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "scratch_folder.h"
#include "shell/events.h"
#include "shell/powershell.h"

namespace {

using namespace quorvant;
constexpr int LINES = 100'000;

const std::vector<std::string>& mix() {
  static const std::vector<std::string> lines = {
      "STEP 2/5 Скачивание пакета драйвера", "PROGRESS 45 120 800", "PROGRESS 46 123 800",
      "INFO {\"vendor\":\"nvidia\",\"version\":\"560.94\",\"components\":[{\"id\":\"hdmi\",\"required\":false}]}",
      "ITEM {\"phase\":\"clean\",\"kind\":\"package\",\"name\":\"oem12.inf\",\"detail\":\"\",\"ok\":true}",
      "WARN Ветка studio есть только у NVIDIA", "Обычная строка вывода сценария   ", "", "REBOOT", "DONE C:\\Drivers\\x.exe",
      "FAIL Нет места на диске"};
  return lines;
}

void line_rules(benchmark::State& state) {
  size_t n = 0;
  for (auto _ : state) {
    for (const auto& line : mix()) {
      benchmark::DoNotOptimize(deploy::parse_script_line(line));
      benchmark::DoNotOptimize(deploy::iso_line(line));
      benchmark::DoNotOptimize(deploy::usb_line(line));
      benchmark::DoNotOptimize(deploy::image_line(line));
      n += 4;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(n));
}
BENCHMARK(line_rules);

// A machine root and a fixture printing LINES stamped STEP lines.
std::string fixture_script() {
  static std::string path = [] {
    const auto& dir = bench::scratch_folder();
    std::filesystem::create_directories(dir / "local");
    platform::set_env("QUORVANT_MACHINE", (dir / "machine").string());
    platform::set_env("LOCALAPPDATA", (dir / "local").string());
    std::string script = (dir / "stamped.ps1").string();
    (void)platform::write_file(script, "# winsim-fixture\nstamped " + std::to_string(LINES) + "\n");
    return script;
  }();
  return path;
}

long long now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void job_events(benchmark::State& state) {
  std::string script = fixture_script();
  std::mutex mutex;
  std::vector<long long> latencies;
  shell::set_event_sink([&](std::string_view, const Json& payload) {
    long long sent = std::atoll(payload["text"].get_ref<const std::string&>().c_str());
    std::lock_guard lock(mutex);
    latencies.push_back(now_ns() - sent);
  });
  double seconds = 0;
  for (auto _ : state) {
    latencies.clear();
    auto start = std::chrono::steady_clock::now();
    auto text = deploy::CommandText(script).merged().text();
    auto started = deploy::start_job({deploy::JobKind::driver, [&] { return std::expected<std::string, std::string>(text); }, {},
                                      deploy::standard_rule(deploy::JobKind::driver)});
    if (!started || !deploy::wait_job_finished(deploy::JobKind::driver, std::chrono::minutes(5))) state.SkipWithError("job failed");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  shell::set_event_sink(nullptr);
  std::sort(latencies.begin(), latencies.end());
  if (latencies.empty()) return;
  state.counters["events_per_s"] = static_cast<double>(latencies.size()) * static_cast<double>(state.iterations()) / seconds;
  state.counters["p50_us"] = static_cast<double>(latencies[latencies.size() / 2]) / 1000.0;
  state.counters["p99_us"] = static_cast<double>(latencies[latencies.size() * 99 / 100]) / 1000.0;
}
BENCHMARK(job_events)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void plain_read(benchmark::State& state) {
  std::string script = fixture_script();
  double seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto command = shell::powershell_command(deploy::CommandText(script).merged().text());
    command.options.out = platform::Stdio::pipe;
    auto proc = platform::spawn(command);
    if (!proc) {
      state.SkipWithError("spawn failed");
      break;
    }
    char buffer[8192];
    size_t lines = 0;
    for (;;) {
      auto n = proc->stdout_pipe().read(buffer, sizeof buffer);
      if (!n || *n == 0) break;
      lines += static_cast<size_t>(std::count(buffer, buffer + *n, '\n'));
    }
    proc->wait();
    benchmark::DoNotOptimize(lines);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["lines_per_s"] = static_cast<double>(LINES) * static_cast<double>(state.iterations()) / seconds;
}
BENCHMARK(plain_read)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
