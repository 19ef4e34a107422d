// The whole search on loopback (local test mode) against a host endpoint in this process, with
// the host's record in an in-memory DHT or no DHT at all.
#include "p2p/helper_search.h"

#include <future>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include "fake_dht.h"
#include "p2p/host_accept.h"
#include "p2p/net_runtime.h"
#include "p2p/p2p_log.h"
#include "p2p/rendezvous.h"
#include "platform/udp_socket.h"
#include "quic_test_support.h"
#include "shell/background.h"
#include "support/eventually.h"
#include "support/net_peers.h"
#include "support/test_machine.h"

namespace quorvant::p2p {
namespace {

using platform::IpAddress;
using platform::IpFamily;
using Clock = std::chrono::steady_clock;

using quorvant::testing::eventually;

// The host side of these tests: a loopback socket with a server endpoint whose accepted streams
// are kept, one echo reply each.
class HostEnd {
 public:
  explicit HostEnd(const PairingKeys& keys) {
    auto opened = open_p2p_socket(0, true, keys.room_id);
    if (!opened) std::abort();
    sock_ = opened->first;
    endpoint_ = *quic_endpoint_setup(sock_, true);
    auto handler = std::make_shared<const ConnectionHandler>(
        [this](std::unique_ptr<QuicStream> stream, SockAddr, std::string_view) {
          std::uint8_t byte = 0;
          if (stream->set_read_timeout(std::chrono::seconds(30)) && stream->read({&byte, 1}) &&
              stream->write({&byte, 1})) {
            std::lock_guard held(lock_);
            streams_.push_back(std::move(stream));
          }
        });
    boost::asio::co_spawn(p2p_runtime(), quic_accept(endpoint_, std::nullopt, handler), [](std::exception_ptr) {});
  }
  ~HostEnd() { endpoint_->close(0, "off"); }
  SockAddr address() const { return fixture::endpoint_address(*endpoint_); }
  size_t streams() {
    std::lock_guard held(lock_);
    return streams_.size();
  }

 private:
  SockHandle sock_;
  QuicEndpointHandle endpoint_;
  std::mutex lock_;
  std::vector<std::unique_ptr<QuicStream>> streams_;
};

class HelperSearchTest : public ::quorvant::testing::MachineTest {
 protected:
  void TearDown() override {
    shell::stop_all_background();
    MachineTest::TearDown();
  }
  void host_record(const std::vector<SockAddr>& addresses) {
    auto ts = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    ASSERT_TRUE(write_record(*dht, keys, RecordRole::host, Record{ts, addresses, std::nullopt}));
  }
  // p2p_run on a thread of its own, with the progress steps it reported.
  std::future<std::expected<P2pConnection, std::string>> search(const PairingKeys& with, SearchTimings timings = {}) {
    P2pParams params;
    params.dht = dht;
    params.loopback = true;
    return std::async(std::launch::async, [this, with, params, timings] {
      return p2p_run(with, params, [this](std::string_view step) { steps.emplace_back(step); }, timings);
    });
  }
  std::string log() { return read_text(p2p_log_path()); }

  PairingKeys keys = derive_pairing_key("SEARCH-TEST");
  std::shared_ptr<fixture::FakeDht> dht = std::make_shared<fixture::FakeDht>();
  std::vector<std::string> steps;
};

TEST_F(HelperSearchTest, RecordAddressIsFoundAndTheStreamCarriesBytes) {
  HostEnd host(keys);
  host_record({host.address()});
  auto result = search(keys).get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->path, "lan");
  EXPECT_EQ(result->connection, result->stream->connection());
  EXPECT_EQ(fixture::echo_once(*result->stream, 0x5a), 0x5a);
  EXPECT_EQ(steps, (std::vector<std::string>{"search", "connect"}));
  std::string text = log();
  EXPECT_NE(text.find("помощник: ищу ПК по коду\n"), std::string::npos) << text;
  EXPECT_NE(text.find(", его адреса [" + host.address().to_string() + "]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("помощник: соединился с " + host.address().to_string() + " за "), std::string::npos) << text;
}

// Spoofed "A" probes with the right room id from 100 sources: at most 16 of them are dialled,
// and the search still reaches the host, which answers only once the spoofing is over.
TEST_F(HelperSearchTest, SpoofedProbesAreDialledAtMostSixteenTimes) {
  HostEnd host(keys);
  fixture::UdpRelay gate(host.address());
  gate.drop_all(true);
  host_record({gate.address()});
  auto running = search(keys);
  ASSERT_TRUE(eventually([&] { return gate.client().has_value(); }));  // the helper's first Initial
  SockAddr helper = *gate.client();

  std::vector<platform::UdpSocket> spoofers;
  auto probe = ProbePacket{'A', keys.room_id}.encode();
  for (int i = 0; i < 100; ++i) {
    auto socket = platform::UdpSocket::create(IpFamily::v4);
    ASSERT_TRUE(socket);
    ASSERT_TRUE(socket->bind({IpAddress::v4(127, 0, 0, static_cast<std::uint8_t>(2 + i)), 0}));
    ASSERT_TRUE(socket->send_to(probe, helper));
    spoofers.push_back(std::move(*socket));
  }
  // Every probe reached the helper's socket (its first probe of each source is logged).
  ASSERT_TRUE(eventually([&] {
    std::string text = log();
    size_t seen = 0;
    const std::string line = "проба «A» от 127.0.0.";
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++seen;
    return seen == 100;
  }));
  gate.drop_all(false);
  auto result = running.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(fixture::echo_once(*result->stream, 0x5a), 0x5a);

  size_t dialled = 0;
  std::vector<std::uint8_t> buffer(2048);
  for (auto& socket : spoofers) {
    auto got = socket.receive_from(buffer, std::chrono::milliseconds(0));
    if (got && got->size >= 1200 && (buffer[0] & 0xc0) == 0xc0) ++dialled;  // a QUIC Initial
  }
  EXPECT_GT(dialled, 0u);
  EXPECT_LE(dialled, MAX_PROBE_ATTEMPTS);
}

TEST_F(HelperSearchTest, WrongCodeEndsWithTheHostNotFoundText) {
  HostEnd host(keys);
  host_record({host.address()});
  SearchTimings timings;
  timings.record_limit = 1s;
  auto started = Clock::now();
  auto result = search(derive_pairing_key("WRONG-CODE"), timings).get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "ПК с таким кодом не найден. Проверь код и что помощь на том ПК включена.");
  EXPECT_GE(Clock::now() - started, 4s);  // held back until nothing can have been found
  EXPECT_EQ(host.streams(), 0u);
}

TEST_F(HelperSearchTest, UnreachableDhtEndsWithItsTextNotBeforeFourSeconds) {
  QUORVANT_REQUIRE_NET_FRAME();
  write_text(local_app_data() / "Quorvant" / "net_settings.json",
             R"({"dhtBootstrap": ["127.0.0.1:9"], "dhtTestNetwork": true})");
  dht = nullptr;
  auto started = Clock::now();
  auto result = search(keys).get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Нет связи с DHT (сеть закрывает UDP?)");
  EXPECT_GE(Clock::now() - started, 4s);
  EXPECT_EQ(steps, std::vector<std::string>{"search"});
}

}  // namespace
}  // namespace quorvant::p2p
