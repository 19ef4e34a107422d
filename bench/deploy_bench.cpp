// Script jobs: the line rules over a realistic mix, a job reading 100,000 protocol lines from a
// real child (events per second at the sink, write-to-event latency) beside a plain read of the
// same bytes from the same kind of child, and the CPU time of one long line per MB. Each figure
// is checked: a run whose child did not give all its lines stops its benchmark with an error.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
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

// A fixture script named `name` with the directives `body`, in the scratch machine's LOCALAPPDATA:
// the program lends the stand-in only that folder of the host, so a script elsewhere is not found.
std::string bench_script(const std::string& name, const std::string& body) {
  static const bool machine = [] {
    const auto& dir = bench::scratch_folder();
    std::filesystem::create_directories(dir / "local");
    platform::set_env("QUORVANT_MACHINE", (dir / "machine").string());
    platform::set_env("LOCALAPPDATA", (dir / "local").string());
    return true;
  }();
  (void)machine;
  std::string script = (bench::scratch_folder() / "local" / name).string();
  (void)platform::write_file(script, "# winsim-fixture\n" + body);
  return script;
}

// A fixture printing LINES stamped STEP lines.
std::string fixture_script() {
  static std::string path = bench_script("stamped.ps1", "stamped " + std::to_string(LINES) + "\n");
  return path;
}

// Runs `script` as a driver job to its end; false when it could not start or did not end.
bool run_driver_job(const std::string& script) {
  auto text = deploy::CommandText(script).merged().text();
  auto started = deploy::start_job({deploy::JobKind::driver, [&] { return std::expected<std::string, std::string>(text); }, {},
                                    deploy::standard_rule(deploy::JobKind::driver)});
  return started && deploy::wait_job_finished(deploy::JobKind::driver, std::chrono::minutes(5));
}

long long now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void job_events(benchmark::State& state) {
  std::string script = fixture_script();
  std::mutex mutex;
  std::vector<long long> latencies;
  shell::set_event_sink([&](std::string_view, const Json& payload) {
    if (payload.value("kind", "") != "step") return;
    long long sent = std::atoll(payload["text"].get_ref<const std::string&>().c_str());
    std::lock_guard lock(mutex);
    latencies.push_back(now_ns() - sent);
  });
  double seconds = 0;
  for (auto _ : state) {
    latencies.clear();
    auto start = std::chrono::steady_clock::now();
    const bool ran = run_driver_job(script);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::lock_guard lock(mutex);
    if (!ran || latencies.size() != static_cast<size_t>(LINES)) {
      state.SkipWithError("the job did not give every line as an event");
      break;
    }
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
    int code = proc->wait();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (code != 0 || lines != static_cast<size_t>(LINES)) {
      state.SkipWithError("the child did not write every line");
      break;
    }
  }
  state.counters["lines_per_s"] = static_cast<double>(LINES) * static_cast<double>(state.iterations()) / seconds;
}
BENCHMARK(plain_read)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The line a job must give (its length in bytes), and whether an event of the sink carried it whole.
std::atomic<size_t> expected_line{0};
std::atomic<bool> line_whole{false};

// The process's CPU time for one driver job running `script`; a negative value when it failed or
// no event carried its whole line of `bytes`.
double job_cpu_seconds(const std::string& script, size_t bytes) {
  expected_line = bytes;
  line_whole = false;
  std::clock_t before = std::clock();
  if (!run_driver_job(script)) return -1;
  double seconds = static_cast<double>(std::clock() - before) / CLOCKS_PER_SEC;
  return line_whole ? seconds : -1;
}

// A job whose output is one line of 2, 4, 8 or 16 MB (the stand-in's error stream merged into
// its output, no line end): the process's CPU time per MB beyond what a job with a one-byte line
// costs (starting the child, the reader and the events), which a reader linear in the line's
// length keeps flat. The process does nothing else meanwhile; the script runs in a child.
void long_line(benchmark::State& state) {
  const auto mb = static_cast<size_t>(state.range(0));
  std::string script = bench_script("long-line.ps1", "errbytes " + std::to_string(mb << 20) + "\n");
  std::string tiny = bench_script("short-line.ps1", "errbytes 1\n");
  shell::set_event_sink([](std::string_view, const Json& payload) {
    if (auto text = payload.find("text"); text != payload.end() && text->is_string())
      if (text->get_ref<const std::string&>().size() == expected_line) line_whole = true;
  });
  double cpu_seconds = 0, start_seconds = 0;
  for (auto _ : state) {
    double start = job_cpu_seconds(tiny, 1), cpu = job_cpu_seconds(script, mb << 20);
    if (start < 0 || cpu < 0) {
      state.SkipWithError("the job did not give its line whole");
      break;
    }
    start_seconds += start;
    cpu_seconds += cpu;
  }
  shell::set_event_sink(nullptr);
  const double runs = static_cast<double>(state.iterations());
  state.counters["cpu_s"] = cpu_seconds / runs;
  state.counters["cpu_ms_per_mb"] = (cpu_seconds - start_seconds) * 1000 / (static_cast<double>(mb) * runs);
}
BENCHMARK(long_line)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
