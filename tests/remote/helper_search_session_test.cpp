// The helper's connection search end to end on loopback: the host's internet mode publishes its
// record into a DHT swarm of its own, the search finds it and connects, and the session's
// handshake and a message pass over the stream it returns.
#include <future>

#include <gtest/gtest.h>

#include "core/json.h"
#include "p2p/helper_search.h"
#include "remote/handshake.h"
#include "remote/session.h"
#include "loopback_search_host.h"
#include "remote_fixture.h"
#include "support/net_peers.h"

namespace quorvant::remote {
namespace {

using namespace std::chrono_literals;

class LoopbackSearchTest : public fixture::RemoteTest {
 protected:
  void SetUp() override {
    RemoteTest::SetUp();
    QUORVANT_REQUIRE_NET_FRAME();
    host.start_swarm();
    ASSERT_FALSE(HasFatalFailure());
    write_text(local_app_data() / "Quorvant" / "net_settings.json", host.settings());
    // One session: the handshake, then each message echoed once.
    host.open(keys, [this](std::unique_ptr<p2p::QuicStream> stream, p2p::SockAddr, std::string_view path) {
      host_path.set_value(std::string(path));
      auto session = responder_handshake(std::move(stream), keys.psk);
      if (!session) return;
      auto message = recv_message(*session, 30s);
      if (message && *message) (void)send_message(*session, **message);
    });
  }
  void TearDown() override {
    host.stop();
    RemoteTest::TearDown();
  }

  p2p::PairingKeys keys = p2p::derive_pairing_key("LOOP-SEARCH");
  fixture::LoopbackSearchHost host;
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
