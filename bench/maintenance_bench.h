// What the benchmarks of maintenance mode share: the owner's account, the scratch machine inside
// the lo-only namespace they run in, waiting, percentiles, the machine's load and a main that
// ends the mode before the process's statics go.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/env.h"
#include "platform/fs.h"
#include "scratch_folder.h"
#include "shell/data_dir.h"

namespace quorvant::bench {

inline constexpr const char* OWNER_LOGIN = "owner";
inline constexpr const char* OWNER_PASSWORD = "correct horse";

// Points the machine root and the data folder into the scratch folder; the error text when the
// program does not run inside tests/support/net-frame (a lo-only namespace), else empty.
inline std::string enter_scratch_machine() {
  if (platform::get_env("QUORVANT_NET_FRAME") != "lo-only") return "run it inside tests/support/net-frame (a lo-only namespace)";
  const auto& root = scratch_folder();
  platform::set_env("QUORVANT_MACHINE", (root / "machine").string());
  platform::set_env("LOCALAPPDATA", (root / "appdata").string());
  shell::resolve_start_up_paths();
  return {};
}

// Polls `ready` until it holds or `limit` passes; its last answer.
inline bool wait_until(const std::function<bool()>& ready, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return ready();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The `q` quantile (0..1) of `samples`, nearest rank below; 0 when there are none.
inline double quantile(std::vector<double> samples, double q) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[static_cast<size_t>(q * static_cast<double>(samples.size() - 1))];
}

// The machine's load average over the last minute, as the system reports it (0 when unknown).
inline double load_average() {
  auto text = platform::read_file("/proc/loadavg");
  return text ? std::strtod(text->c_str(), nullptr) : 0;
}

// Runs the benchmarks the command line selects, then `end` (which stops what they started while
// the statics it uses still live).
inline int run_benchmarks(int argc, char** argv, const std::function<void()>& end) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  end();
  return 0;
}

}  // namespace quorvant::bench
