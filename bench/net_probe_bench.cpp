// The reachability probe on loopback: the whole probe's elapsed_ms and each check alone, with
// three answering STUN servers, the stub gateway and a 16-node DHT swarm (python3-libtorrent).
// The DHT check's two bootstraps are expected to dominate.
// Run it inside a namespace of its own, e.g. tests/support/net-frame tests/p2p/peers/hosts <bench>.
#include <benchmark/benchmark.h>

#include "core/json.h"
#include "support/dht_swarm.h"
#include "p2p/net_probe.h"
#include "stub_igd.h"
#include "stun_responder.h"

namespace {

using namespace quorvant;
using platform::IpAddress;

// The peers of every benchmark, started once.
struct Peers {
  // The members are initialised in declaration order before this body runs, so `settings` already
  // holds the defaults and `igd` can give its URL. The body then redirects the settings to the
  // local peers.
  Peers() {
    for (const char* ip : {"127.0.0.31", "127.0.0.32", "127.0.0.33"}) {
      servers.push_back(std::make_unique<testing::StunResponder>(p2p::SockAddr{*IpAddress::parse(ip), 0},
                                                                 testing::StunScript{}));
      settings.stun_servers.push_back(servers.back()->address().to_string());
    }
    settings.resolver_v4 = "127.0.0.1:53";
    settings.resolver_v6 = "[::1]:53";
    settings.igd_root_url = igd.root_url();
    // A swarm that does not start leaves `swarm` null and the DHT settings at their defaults. The
    // benchmarks test that pointer before they probe, so no check runs with those defaults. When
    // it does start, one node's address is enough as the bootstrap list.
    if (auto started = ::quorvant::testing::DhtSwarm::start(16)) {
      swarm = std::make_unique<::quorvant::testing::DhtSwarm>(std::move(*started));
      settings.dht_bootstrap = {swarm->addresses().front()};
      settings.dht_test_network = true;
    }
  }
  p2p::NetSettings settings = p2p::default_net_settings();
  // Destruction runs in reverse order of declaration: the swarm goes first, then the gateway, then
  // the STUN responders. The settings hold only their addresses as text.
  std::vector<std::unique_ptr<testing::StunResponder>> servers;
  testing::StubIgd igd;
  std::unique_ptr<::quorvant::testing::DhtSwarm> swarm;
};

// Built on the first call and kept until the process ends. Each benchmark calls this before its
// loop, so starting the peers is not part of a measured time.
Peers& peers() {
  static Peers instance;
  return instance;
}

// `check` is a plain function pointer, so the lambdas passed in must capture nothing. The swarm is
// required even for the IPv4, IPv6 and UPnP checks: without it every benchmark here is skipped,
// not just the DHT ones.
void run_check(benchmark::State& state, Json (*check)(const p2p::NetSettings&)) {
  if (!peers().swarm) return state.SkipWithError("no DHT swarm");
  for (auto _ : state) benchmark::DoNotOptimize(check(peers().settings));
}

void BM_NetProbeWhole(benchmark::State& state) {
  if (!peers().swarm) return state.SkipWithError("no DHT swarm");
  double elapsed = 0;
  for (auto _ : state) {
    Json result = p2p::run_net_probe(p2p::net_probe_checks(peers().settings));
    elapsed += result["elapsed_ms"].get<double>();
    if (result["dht"]["ok"] != true) state.SkipWithError("the DHT check failed");
  }
  // The loop sums the probe's own figures and kAvgIterations divides the sum by the iteration
  // count: runs of 4000, 4200 and 4100 ms would give 4100. This stands beside the wall time that
  // the library measures around the call.
  state.counters["elapsed_ms"] = benchmark::Counter(elapsed, benchmark::Counter::kAvgIterations);
}

void BM_CheckIpv4(benchmark::State& state) {
  run_check(state, [](const p2p::NetSettings& s) { return p2p::probe_ipv4(s); });
}
void BM_CheckIpv6(benchmark::State& state) {
  run_check(state, [](const p2p::NetSettings& s) { return p2p::probe_ipv6(s); });
}
void BM_CheckUpnp(benchmark::State& state) {
  run_check(state, [](const p2p::NetSettings& s) { return p2p::probe_upnp(s); });
}
// With the check's own split: the two bootstraps, the store and the read-back.
void BM_CheckDht(benchmark::State& state) {
  if (!peers().swarm) return state.SkipWithError("no DHT swarm");
  double bootstrap = 0, put = 0, get = 0;
  for (auto _ : state) {
    Json result = p2p::probe_dht(peers().settings);
    if (result["ok"] != true) state.SkipWithError("the DHT check failed");
    // A figure missing from the result counts as 0, so it lowers the average instead of throwing.
    bootstrap += result.value("bootstrap_ms", 0.0);
    put += result.value("put_ms", 0.0);
    get += result.value("get_ms", 0.0);
  }
  state.counters["bootstrap_ms"] = benchmark::Counter(bootstrap, benchmark::Counter::kAvgIterations);
  state.counters["put_ms"] = benchmark::Counter(put, benchmark::Counter::kAvgIterations);
  state.counters["get_ms"] = benchmark::Counter(get, benchmark::Counter::kAvgIterations);
}

// The iteration counts are fixed because the library would otherwise repeat a probe until its
// minimum time is filled. Real time is reported since the probe mostly waits for its peers.
BENCHMARK(BM_CheckDht)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_NetProbeWhole)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CheckIpv4)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CheckIpv6)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CheckUpnp)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
