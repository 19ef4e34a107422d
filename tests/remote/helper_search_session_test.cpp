// The helper's connection search end to end on loopback: the host's internet mode publishes its
// record into a DHT swarm of its own, the search finds it and connects, and the session's
// handshake and a message pass over the stream it returns.
#include <future>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include "core/json.h"
#include "dht_swarm.h"
#include "p2p/helper_search.h"
#include "p2p/host_accept.h"
#include "p2p/net_runtime.h"
#include "remote/handshake.h"
#include "remote/session.h"
#include "shell/background.h"
#include "support/net_peers.h"
#include "support/test_machine.h"

namespace quorvant::remote {
namespace {

using namespace std::chrono_literals;

class LoopbackSearchTest : public quorvant::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    QUORVANT_REQUIRE_NET_FRAME();
    auto started = p2p::testing::DhtSwarm::start(8);
    ASSERT_TRUE(started) << started.error();
    swarm.emplace(std::move(*started));
    write_text(local_app_data() / "Quorvant" / "net_settings.json",
               R"({"dhtBootstrap": [")" + swarm->addresses().front() + R"("], "dhtTestNetwork": true})");
    start_host();
  }
  void TearDown() override {
    if (host.stop) {
      host.stop->store(true);
      EXPECT_TRUE(host_done->wait(120s));
      endpoint->close(0, "off");
    }
    shell::stop_all_background();
    MachineTest::TearDown();
  }
  // The host's side in local test mode: the shared socket, its QUIC accept path answering one
  // session (handshake, then each message echoed once) and the host loop.
  void start_host() {
    auto opened = p2p::open_p2p_socket(0, true, keys.room_id);
    ASSERT_TRUE(opened);
    auto server = p2p::quic_endpoint_setup(opened->first, true);
    ASSERT_TRUE(server) << server.error();
    endpoint = *server;
    auto handler = std::make_shared<const p2p::ConnectionHandler>(
        [this](std::unique_ptr<p2p::QuicStream> stream, p2p::SockAddr, std::string_view path) {
          host_path.set_value(std::string(path));
          auto session = responder_handshake(std::move(stream), keys.psk);
          if (!session) return;
          auto message = recv_message(*session, 30s);
          if (message && *message) (void)send_message(*session, **message);
        });
    boost::asio::co_spawn(p2p::p2p_runtime(), p2p::quic_accept(endpoint, std::nullopt, handler),
                          [](std::exception_ptr) {});
    host.params.loopback = true;
    host.sock = opened->first;
    host.status = std::make_shared<p2p::InternetStatus>(false);
    host.stop = std::make_shared<std::atomic<bool>>(false);
    host.keys = keys;
    host_done = p2p::start_host_publish(host);
  }

  p2p::PairingKeys keys = p2p::derive_pairing_key("LOOP-SEARCH");
  std::optional<p2p::testing::DhtSwarm> swarm;
  p2p::QuicEndpointHandle endpoint;
  p2p::HostLoopArgs host;
  std::shared_ptr<p2p::HostLoopDone> host_done;
  std::promise<std::string> host_path;
};

TEST_F(LoopbackSearchTest, HelperFindsTheRecordConnectsAndRunsTheSession) {
  p2p::P2pParams params;
  params.loopback = true;
  std::vector<std::string> steps;
  auto result = p2p::p2p_run(keys, params, [&](std::string_view step) { steps.emplace_back(step); });
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->path, "lan");  // 127.0.0.1 is local
  ASSERT_GE(steps.size(), 2u);
  EXPECT_EQ(steps.front(), "search");
  EXPECT_EQ(steps[1], "connect");

  auto session = initiator_handshake(std::move(result->stream), keys.psk);
  ASSERT_TRUE(session) << session.error().text;
  Json hello = {{"hello", "помощник"}, {"n", 1}};
  ASSERT_TRUE(send_message(*session, hello));
  auto answer = recv_message(*session, 30s);
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(**answer, hello);
  auto path = host_path.get_future();
  ASSERT_EQ(path.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(path.get(), "lan");
}

TEST_F(LoopbackSearchTest, WrongCodeFindsNoRecord) {
  p2p::P2pParams params;
  params.loopback = true;
  p2p::SearchTimings timings;
  timings.record_limit = 5s;  // instead of 40 s
  auto result = p2p::p2p_run(p2p::derive_pairing_key("WRONG-CODE"), params, {}, timings);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "ПК с таким кодом не найден. Проверь код и что помощь на том ПК включена.");
}

}  // namespace
}  // namespace quorvant::remote
