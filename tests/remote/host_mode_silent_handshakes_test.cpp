// Maintenance mode's QUIC path while others start handshakes that answer the Retry and then go
// silent, from many addresses of their own or from the helper's address behind its NAT, at up to
// the host's bound on starts: a helper over a long path still gets in, and the host keeps no more
// handshakes than its places.
#include <algorithm>
#include <cstdio>

#include "attack_peers.h"
#include "host_mode_fixture.h"
#include "p2p/quic_stream.h"
#include "quic_test_support.h"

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
  std::expected<void, std::string> helper_gets_in(const p2p::fixture::UdpRelay& path) {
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

TEST_P(HostSilentHandshakeTest, AHelperOnALongPathGetsInWhileSilentHandshakesArrive) {
  const SilentAttack& attack = GetParam();
  p2p::fixture::UdpRelay path(host_address());
  path.delay(attack.round_trip / 2);
  p2p::fixture::SilentHandshakeFlood flood(host_address(), attacker_addresses(attack.addresses), attack.per_second);
  ASSERT_TRUE(eventually([&] { return flood.answered() >= attack.per_second; }, "a second's worth of the attack"));

  constexpr int TRIES = 10;
  int got_in = 0;
  size_t most_pending = 0;
  size_t answered_before = flood.answered();
  auto began = Clock::now();
  for (int i = 0; i < TRIES; ++i) {
    auto tried = helper_gets_in(path);
    if (tried) ++got_in;
    else std::printf("try %d: %s\n", i, tried.error().c_str());
    most_pending = std::max(most_pending, endpoint_->pending_handshakes());
  }
  double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  double rate = static_cast<double>(flood.answered() - answered_before) / seconds;
  std::printf("%s: the helper got in %d of %d times beside %.0f silent handshakes a second; at most %zu pending\n",
              attack.name, got_in, TRIES, rate, most_pending);
  // A slow sanitizer run on a busy machine reaches a fraction of the rate; far below it, the
  // attack would test nothing.
  EXPECT_GE(rate, attack.per_second / 10) << "the attack was too slow to test anything";
  EXPECT_GE(got_in, TRIES - 1);
  EXPECT_LE(most_pending, p2p::MAX_PENDING_HANDSHAKES);
}

INSTANTIATE_TEST_SUITE_P(Attacks, HostSilentHandshakeTest,
                         ::testing::Values(SilentAttack{"many_addresses_100ms", 64, 400, 100ms},
                                           SilentAttack{"many_addresses_200ms", 64, 400, 200ms},
                                           SilentAttack{"helpers_address_50_a_second", 0, 50, 100ms},
                                           SilentAttack{"helpers_address_200_a_second", 0, 200, 200ms}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvant::remote
