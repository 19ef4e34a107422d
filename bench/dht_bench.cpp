// Put and get latency of our DHT node on a 16-node loopback swarm (python3-libtorrent), next to
// a node of the swarm doing the same operations through the Python binding: 50 puts of an
// 80-byte value to fresh keys, then 50 gets of them; median and 95th percentile in ms.
// Run it inside a namespace of its own, e.g. tests/support/net-frame tests/p2p/peers/hosts <bench>.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>

#include <benchmark/benchmark.h>

#include "support/dht_swarm.h"
#include "p2p/dht_node.h"
#include "platform/random.h"

namespace {

using namespace quorvant;
using Clock = std::chrono::steady_clock;
constexpr int OPERATIONS = 50;

std::pair<double, double> median_p95(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  size_t p95 = std::min(ms.size() - 1, (ms.size() * 95 + 99) / 100 - 1);
  return {ms[ms.size() / 2], ms[p95]};
}

double since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_DhtPutGetOnLoopbackSwarm(benchmark::State& state) {
  auto swarm = ::quorvant::testing::DhtSwarm::start(16);
  if (!swarm) {
    state.SkipWithError(swarm.error().c_str());
    return;
  }
  p2p::NetSettings settings = p2p::default_net_settings();
  settings.dht_bootstrap = {swarm->addresses().front()};
  settings.dht_test_network = true;
  auto node = p2p::DhtNode::create(p2p::dht_node_options(settings));
  if (!node || !(*node)->bootstrap()) {
    state.SkipWithError("our node did not join the swarm");
    return;
  }
  for (auto _ : state) {
    std::vector<p2p::DhtSeed> seeds(OPERATIONS);
    std::vector<double> puts, gets;
    for (auto& seed : seeds) {
      platform::fill_random(seed);
      auto start = Clock::now();
      if (!(*node)->put_item(seed, p2p::DhtBytes(80, 'x'), 1)) state.SkipWithError("a put failed");
      puts.push_back(since(start));
    }
    for (const auto& seed : seeds) {
      auto start = Clock::now();
      if (!(*node)->get_latest_item(seed)) state.SkipWithError("a get found nothing");
      gets.push_back(since(start));
    }
    auto [put_median, put_p95] = median_p95(puts);
    auto [get_median, get_p95] = median_p95(gets);
    state.counters["put_median_ms"] = put_median;
    state.counters["put_p95_ms"] = put_p95;
    state.counters["get_median_ms"] = get_median;
    state.counters["get_p95_ms"] = get_p95;
    std::istringstream theirs(swarm->ask("bench " + std::to_string(OPERATIONS)).substr(6));
    double py[4] = {};
    theirs >> py[0] >> py[1] >> py[2] >> py[3];
    state.counters["py_put_median_ms"] = py[0];
    state.counters["py_put_p95_ms"] = py[1];
    state.counters["py_get_median_ms"] = py[2];
    state.counters["py_get_p95_ms"] = py[3];
  }
}

BENCHMARK(BM_DhtPutGetOnLoopbackSwarm)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
