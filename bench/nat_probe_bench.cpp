// Wall time of nat_probe on loopback with the protocol's own timings: three answering STUN
// servers (about one round trip) and three silent ones (the four waits, about 2 s).
#include <benchmark/benchmark.h>

#include "p2p/nat_probe.h"
#include "platform/env.h"
#include "stun_responder.h"
#include "scratch_folder.h"

namespace {

using namespace quorvant;
using platform::IpAddress;

// Starts from the product's defaults, so every setting not named here, timings included, stays as
// the product uses it. Only the resolvers and the server list move to loopback.
p2p::NetSettings loopback_settings(std::vector<std::string> servers) {
  p2p::NetSettings settings = p2p::default_net_settings();
  settings.resolver_v4 = "127.0.0.1:53";
  settings.resolver_v6 = "[::1]:53";
  settings.stun_servers = std::move(servers);
  return settings;
}

// LOCALAPPDATA must point into the scratch folder before the socket opens, so that a lookup during
// the open finds that folder. There is no benchmark state here to report an error to, so a failed
// open ends the process.
p2p::SockHandle open_sock() {
  platform::set_env("LOCALAPPDATA", (bench::scratch_folder() / "local").string());
  auto opened = p2p::open_p2p_socket(0, false, {});
  if (!opened) std::abort();
  return opened->first;
}

void BM_NatProbeThreeAnswering(benchmark::State& state) {
  std::vector<std::unique_ptr<testing::StunResponder>> servers;
  std::vector<std::string> addresses;
  for (const char* ip : {"127.0.0.31", "127.0.0.32", "127.0.0.33"}) {
    // Port 0 lets the system pick a free port, so the address to probe is read back from the
    // responder once it exists. The vector keeps the responders alive until the last iteration is
    // over.
    servers.push_back(std::make_unique<testing::StunResponder>(p2p::SockAddr{*IpAddress::parse(ip), 0},
                                                               testing::StunScript{}));
    addresses.push_back(servers.back()->address().to_string());
  }
  p2p::SockHandle sock = open_sock();
  p2p::NetSettings settings = loopback_settings(addresses);
  for (auto _ : state) benchmark::DoNotOptimize(p2p::nat_probe(sock, false, false, settings));
}

void BM_NatProbeThreeSilent(benchmark::State& state) {
  p2p::SockHandle sock = open_sock();
  p2p::NetSettings settings = loopback_settings({"127.0.0.41:9", "127.0.0.42:9", "127.0.0.43:9"});
  for (auto _ : state) benchmark::DoNotOptimize(p2p::nat_probe(sock, false, false, settings));
}

BENCHMARK(BM_NatProbeThreeAnswering)->UseRealTime()->Unit(benchmark::kMillisecond);
// The time goes in waiting, which CPU time would not show. At about 2 s a probe, three iterations
// take about 6 s.
BENCHMARK(BM_NatProbeThreeSilent)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
