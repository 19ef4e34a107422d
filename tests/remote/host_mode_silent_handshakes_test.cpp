// Maintenance mode's QUIC path while others start handshakes that answer the Retry and then go
// silent or acknowledge and never finish, from many addresses of their own or from the helper's
// address behind its NAT, at up to the host's bound on starts: a helper over a long path, or one
// whose first datagram from the host is lost, still gets in, and the host keeps no more
// handshakes than its places.
#include <algorithm>
#include <cstdio>
#include <iostream>

#include "attack_peers.h"
#include "host_mode_fixture.h"
#include "p2p/p2p_log.h"
#include "p2p/quic_stream.h"
#include "quic_test_support.h"
#include "support/program_copy.h"

namespace quorvant::remote {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using fixture::HELLO;
using testing::eventually;

struct SilentAttack {
  const char* name;
  size_t addresses;  // 0: the helper's own address, other ports
  double per_second;
  std::chrono::milliseconds round_trip;  // of the helper's path
  bool first_lost = false;  // the host's first Initial toward the helper is lost
  p2p::fixture::FloodAnswer answer = p2p::fixture::FloodAnswer::silent;
};

void PrintTo(const SilentAttack& attack, std::ostream* out) { *out << attack.name; }

class HostSilentHandshakeTest : public fixture::HostModeTest, public ::testing::WithParamInterface<SilentAttack> {
 public:
  void SetUp() override {
    HostModeTest::SetUp();
    page_allows();
    auto status = start();
    ASSERT_TRUE(status) << status.error();
    psk_ = p2p::derive_pairing_key((*status)["code"].get<std::string>()).psk;
    auto& slot = host_slot();
    std::lock_guard held(slot.mutex);
    ASSERT_TRUE(slot.value && slot.value->internet);
    endpoint_ = slot.value->internet->endpoint;
  }
  p2p::SockAddr host_address() const {
    return {*platform::IpAddress::parse("127.0.0.1"), endpoint_->local_address().port};
  }

  // One try of the helper at the far end of `path`: QUIC, the handshake with the right code, the
  // hello and the accept. Why it did not get in.
  std::expected<void, std::string> helper_gets_in(p2p::fixture::UdpRelay& path, bool first_lost) {
    if (first_lost) path.lose_next_server_initial();
    auto client = p2p::fixture::endpoint_from("127.0.0.1");
    if (!client) return std::unexpected("no client endpoint");
    auto conn = client->connect(path.address(), 20s);
    if (!conn) return std::unexpected("QUIC: " + conn.error().text);
    auto id = (*conn)->open_stream(20s);
    if (!id) return std::unexpected("stream: " + id.error().text);
    auto session = initiator_handshake(std::make_unique<p2p::QuicStream>(client, *conn, *id), psk_);
    if (!session) return std::unexpected("handshake: " + session.error().text);
    if (!send_message(*session, HELLO)) return std::unexpected("hello not sent");
    auto accept = recv_message(*session, 60s);
    if (!accept || !*accept || (**accept)["ok"] != true) return std::unexpected("no accept");
    (void)send_message(*session, Json{{"bye", true}});
    auto host = shared();
    if (!eventually([&] { return !host->busy.load(); })) return std::unexpected("the session stayed");
    return {};
  }

  p2p::QuicEndpointHandle endpoint_;
  p2p::Key32 psk_{};
};

std::vector<std::string> attacker_addresses(size_t count) {
  if (count == 0) return {"127.0.0.1"};  // the helper's path leaves from here too
  std::vector<std::string> out;
  for (size_t n = 0; n < count; ++n)
    out.push_back("127.2." + std::to_string(n / 250) + "." + std::to_string(1 + n % 250));
  return out;
}

// The share of an attack's rate a test floods with: a sanitizer build handles a fraction of the
// handshakes an optimised one does, so it gets half the rate, still more than the places of old
// held a lossy helper's handshake against (the benchmark floods at the full rate).
#ifdef __SANITIZE_ADDRESS__
constexpr double RATE_SHARE = 0.5;
#else
constexpr double RATE_SHARE = 1;
#endif

// The child: the flood of the tests below in a process of its own, so that the attackers' work
// shares no runtime thread with the host's: toward 127.0.0.1 port QUORVANT_FLOOD_PORT from
// QUORVANT_FLOOD_SOURCES addresses at QUORVANT_FLOOD_RATE a second, acking when QUORVANT_FLOOD_ACKING
// is "1"; to "answered" it says "OK <Retries answered so far>". Run only through the tests below.
TEST(HandshakeFloodChild, DISABLED_FloodsTheHost) {
  auto number = [](const char* name) { return std::stod(platform::get_env(name).value_or("0")); };
  p2p::SockAddr host{*platform::IpAddress::parse("127.0.0.1"), static_cast<std::uint16_t>(number("QUORVANT_FLOOD_PORT"))};
  auto answer = number("QUORVANT_FLOOD_ACKING") == 1 ? p2p::fixture::FloodAnswer::acking : p2p::fixture::FloodAnswer::silent;
  p2p::fixture::HandshakeFlood flood(host, attacker_addresses(static_cast<size_t>(number("QUORVANT_FLOOD_SOURCES"))),
                                     number("QUORVANT_FLOOD_RATE"), answer);
  std::cout << "READY" << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "answered") std::cout << "OK " << flood.answered() << std::endl;
  }
}

// The flood as that child; killed with the object.
class FloodCopy {
 public:
  FloodCopy(std::uint16_t port, const SilentAttack& attack)
      : copy_("HandshakeFloodChild.DISABLED_FloodsTheHost",
              {{"QUORVANT_FLOOD_PORT", std::to_string(port)},
               {"QUORVANT_FLOOD_SOURCES", std::to_string(attack.addresses)},
               {"QUORVANT_FLOOD_RATE", std::to_string(attack.per_second * RATE_SHARE)},
               {"QUORVANT_FLOOD_ACKING", attack.answer == p2p::fixture::FloodAnswer::acking ? "1" : "0"}}) {}
  size_t answered() {
    std::string said = copy_.ask("answered");
    return said.starts_with("OK ") ? std::stoul(said.substr(3)) : 0;
  }

 private:
  quorvant::testing::ProgramCopy copy_;
};

TEST_P(HostSilentHandshakeTest, AHelperOnALongPathGetsInWhileSilentHandshakesArrive) {
  const SilentAttack& attack = GetParam();
  p2p::fixture::UdpRelay path(host_address());
  path.delay(attack.round_trip / 2);
  std::optional<FloodCopy> flood(std::in_place, host_address().port, attack);
  ASSERT_TRUE(eventually([&] { return flood->answered() >= attack.per_second * RATE_SHARE; }, "a second's worth of the attack"));

  constexpr int TRIES = 10;
  int got_in = 0;
  size_t most_pending = 0;
  size_t answered_before = flood->answered();
  auto began = Clock::now();
  for (int i = 0; i < TRIES; ++i) {
    auto tried_at = Clock::now();
    auto tried = helper_gets_in(path, attack.first_lost);
    if (tried) ++got_in;
    std::printf("try %d: %s after %.1f s\n", i, tried ? "in" : tried.error().c_str(),
                std::chrono::duration<double>(Clock::now() - tried_at).count());
    std::fflush(stdout);
    most_pending = std::max(most_pending, endpoint_->pending_handshakes());
  }
  double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  double rate = static_cast<double>(flood->answered() - answered_before) / seconds;
  // The flood and the mode end before the test does: the handshakes they leave end and are
  // logged while the process is still whole.
  flood.reset();
  host_stop();
  EXPECT_TRUE(eventually([&] { return endpoint_->connections() == 0; }));
  std::printf("%s: the helper got in %d of %d times beside %.0f attacking handshakes a second; at most %zu pending\n",
              attack.name, got_in, TRIES, rate, most_pending);
  // A slow sanitizer run on a busy machine reaches a fraction of the rate; far below it, the
  // attack would test nothing.
  EXPECT_GE(rate, attack.per_second * RATE_SHARE / 10) << "the attack was too slow to test anything";
  EXPECT_GE(got_in, TRIES - 1);
  EXPECT_LE(most_pending, p2p::MAX_PENDING_HANDSHAKES);
  // None of the helper's handshakes gave way to the attack's.
  std::string helper_at = "[" + p2p::log_address(platform::canonical_address(path.toward_server())) + "]";
  std::string current = p2p::p2p_log_path();
  std::string log = read_text(current.substr(0, current.size() - 3) + "old.log") + read_text(current);
  for (size_t at = log.find(helper_at); at != std::string::npos; at = log.find(helper_at, at + 1)) {
    size_t line = log.rfind('\n', at) + 1;
    EXPECT_EQ(log.substr(line, at - line).find("уступило место"), std::string::npos) << log.substr(line, at - line);
  }
}

INSTANTIATE_TEST_SUITE_P(Attacks, HostSilentHandshakeTest,
                         ::testing::Values(SilentAttack{"many_addresses_100ms", 64, 400, 100ms},
                                           SilentAttack{"many_addresses_200ms", 64, 400, 200ms},
                                           SilentAttack{"many_addresses_100ms_first_lost", 64, 400, 100ms, true},
                                           SilentAttack{"many_addresses_200ms_first_lost", 64, 400, 200ms, true},
                                           SilentAttack{"many_addresses_1200ms", 64, 400, 1200ms},
                                           SilentAttack{"acking_many_addresses_200ms_first_lost", 64, 400, 200ms, true,
                                                        p2p::fixture::FloodAnswer::acking},
                                           SilentAttack{"acking_600_addresses_200ms", 600, 400, 200ms, false,
                                                        p2p::fixture::FloodAnswer::acking},
                                           SilentAttack{"helpers_address_50_a_second", 0, 50, 100ms},
                                           SilentAttack{"helpers_address_200_a_second", 0, 200, 200ms}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvant::remote
