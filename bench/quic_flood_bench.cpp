// The host's resident memory while Initials flood its QUIC accept path (the server endpoint with
// maintenance mode's accept loop, on loopback): one source sending 250 Initials a second that
// never go on (four pending at a time, below the Retry threshold), and 16 sources whose
// handshakes answer our Retry and then stop. Each reports, in MB, the process's resident memory
// before the flood (rss_before), its peak during it (rss_peak) and 10 s after it ended
// (rss_after), with the most handshakes pending at once. The attackers run in processes of their
// own, so that only the host's memory counts.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>  // before Asio's awaitable.hpp, which uses std::exchange without it
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <benchmark/benchmark.h>

#include "attack_peers.h"
#include "p2p/host_accept.h"
#include "p2p/net_runtime.h"
#include "platform/udp_socket.h"
#include "scratch_folder.h"

namespace {

using namespace quorvant;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto FLOOD = 30s;
constexpr auto SETTLE = 10s;
constexpr auto GAP = 4ms;  // 250 a second
constexpr size_t CAPTURED = 4000;
constexpr int RETRY_SOURCES = 16;

// The process's resident memory in MB.
double resident_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// CAPTURED client Initials, captured by a child process so that the capturing client's
// connections never count in this one's memory. Runs before this process starts its runtime.
std::vector<std::vector<std::uint8_t>> initials_from_child() {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) std::abort();
  pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    for (const auto& initial : p2p::fixture::capture_initials(CAPTURED)) {
      std::uint16_t size = static_cast<std::uint16_t>(initial.size());
      if (write(pipe_ends[1], &size, sizeof size) != sizeof size ||
          write(pipe_ends[1], initial.data(), size) != static_cast<ssize_t>(size))
        _exit(1);
    }
    _exit(0);
  }
  close(pipe_ends[1]);
  std::vector<std::vector<std::uint8_t>> initials;
  std::uint16_t size = 0;
  while (read(pipe_ends[0], &size, sizeof size) == sizeof size) {
    std::vector<std::uint8_t> initial(size);
    if (read(pipe_ends[0], initial.data(), size) != static_cast<ssize_t>(size)) break;
    initials.push_back(std::move(initial));
  }
  close(pipe_ends[0]);
  waitpid(child, nullptr, 0);
  return initials;
}

// The host's accept path on a loopback port, with a handler that drops what it gets.
struct Host {
  Host() {
    setenv("LOCALAPPDATA", bench::scratch_folder().c_str(), 1);
    setenv("QUORVANT_MACHINE", (bench::scratch_folder() / "machine").c_str(), 1);
    auto opened = p2p::open_p2p_socket(0, false, p2p::RoomId{});
    if (!opened) std::abort();
    auto made = p2p::quic_endpoint_setup(opened->first, true);
    if (!made) std::abort();
    endpoint = *made;
    auto handler = std::make_shared<const p2p::ConnectionHandler>([](auto, auto, auto) {});
    boost::asio::co_spawn(p2p::p2p_runtime(), p2p::quic_accept(endpoint, std::nullopt, handler), boost::asio::detached);
  }
  ~Host() { endpoint->close(0, "off"); }
  platform::SockAddr address() const { return {*platform::IpAddress::parse("127.0.0.1"), endpoint->local_address().port}; }
  p2p::QuicEndpointHandle endpoint;
};

// Runs `flood` for FLOOD while sampling memory and pending handshakes, then waits SETTLE.
template <class Flood>
void measure(benchmark::State& state, Host& host, Flood flood) {
  double before = resident_mb(), peak = before;
  size_t pending = 0;
  std::atomic<bool> flooding{true};
  std::jthread sampler([&] {
    while (flooding) {
      peak = std::max(peak, resident_mb());
      pending = std::max(pending, host.endpoint->pending_handshakes());
      std::this_thread::sleep_for(50ms);
    }
  });
  flood(Clock::now() + FLOOD);
  std::this_thread::sleep_for(SETTLE);
  flooding = false;
  sampler.join();
  state.counters["rss_before"] = before;
  state.counters["rss_peak"] = peak;
  state.counters["rss_after"] = resident_mb();
  state.counters["pending_max"] = static_cast<double>(pending);
}

void BM_InitialFloodFromOneSource(benchmark::State& state) {
  auto initials = initials_from_child();
  if (initials.size() < CAPTURED) std::abort();
  Host host;
  auto source = platform::UdpSocket::create(platform::IpFamily::v4);
  if (!source || !source->bind({*platform::IpAddress::parse("127.0.0.2"), 0})) std::abort();
  for (auto _ : state) {
    measure(state, host, [&](Clock::time_point end) {
      for (size_t i = 0; Clock::now() < end; ++i) {
        (void)source->send_to(initials[i % initials.size()], host.address());
        std::this_thread::sleep_for(GAP);
      }
    });
  }
}
BENCHMARK(BM_InitialFloodFromOneSource)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The 16 sources, as this program run with "--retry-flood PORT": for FLOOD they start 250
// handshakes a second toward the host on PORT, each through a relay that passes back only Retry.
int retry_flood(std::uint16_t port) {
  platform::SockAddr host{*platform::IpAddress::parse("127.0.0.1"), port};
  auto attacker = p2p::fixture::endpoint_from("127.0.0.1");
  if (!attacker) return 1;
  std::vector<std::unique_ptr<p2p::fixture::HalfOpenRelay>> relays;
  for (int i = 0; i < RETRY_SOURCES; ++i) {
    relays.push_back(std::make_unique<p2p::fixture::HalfOpenRelay>(host, "127.0.0." + std::to_string(10 + i)));
  }
  auto end = Clock::now() + FLOOD;
  for (size_t i = 0; Clock::now() < end; ++i) {
    boost::asio::co_spawn(p2p::p2p_runtime(), attacker->async_connect(relays[i % relays.size()]->front(), 2s),
                          boost::asio::detached);
    std::this_thread::sleep_for(GAP);
  }
  return 0;
}

// The attackers run in a process of their own, so that only the host's memory is measured.
void BM_RetryAnsweringFloodFrom16Sources(benchmark::State& state) {
  Host host;
  for (auto _ : state) {
    measure(state, host, [&](Clock::time_point) {
      std::string port = std::to_string(host.endpoint->local_address().port);
      pid_t child = fork();
      if (child == 0) {
        execl("/proc/self/exe", "quic_flood_bench", "--retry-flood", port.c_str(), nullptr);
        _exit(127);
      }
      int status = 0;
      waitpid(child, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("the attacking process failed");
    });
  }
}
BENCHMARK(BM_RetryAnsweringFloodFrom16Sources)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--retry-flood") return retry_flood(static_cast<std::uint16_t>(std::stoi(argv[2])));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
