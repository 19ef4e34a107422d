// The session protocol over a QuicStream pair exactly as over LAN TCP: the handshake in both
// roles, messages around the chunk sizes and near the cap in both directions, and the read
// time-out inside a message.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/json.h"
#include "quic_test_support.h"
#include "remote/handshake.h"
#include "remote/session.h"
#include "support/eventually.h"
#include "support/net_peers.h"
#include "support/test_machine.h"

namespace quorvant::remote {
namespace {

using namespace std::chrono_literals;
namespace quic = p2p::fixture;

Json quic_message_of_size(size_t size) { return Json(std::string(size - 2, 'q')); }

class SessionOverQuicTest : public quorvant::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    QUORVANT_REQUIRE_NET_FRAME();
    HandshakeOptions options;
    // Short, for the time-out test, yet past the pauses a busy machine puts in a large message's stream.
    options.timeouts.message_read =
        std::chrono::duration_cast<std::chrono::milliseconds>(5s * quorvant::testing::load_factor());
    auto server = quic::open_endpoint(true);
    p2p::Key32 psk{};
    std::optional<std::expected<SecureSession, HandshakeError>> host;
    std::thread responder([&] {
      auto stream = quic::accept_quic_stream(server);
      if (stream) host.emplace(responder_handshake(std::move(stream), psk, options));
    });
    auto helper = initiator_handshake(quic::open_quic_stream(quic::endpoint_address(*server)), psk, options);
    responder.join();
    ASSERT_TRUE(helper) << helper.error().text;
    ASSERT_TRUE(host && *host) << (host ? (*host).error().text : "no stream");
    helper_.emplace(std::move(*helper));
    host_.emplace(std::move(**host));
  }

  std::optional<SecureSession> helper_, host_;
};

TEST_F(SessionOverQuicTest, MessagesOfEverySizeTravelBothWays) {
  struct Direction {
    const char* name;
    SecureSession* from;
    SecureSession* to;
  };
  for (const Direction& d : {Direction{"helper to host", &*helper_, &*host_}, Direction{"host to helper", &*host_, &*helper_}}) {
    for (size_t size : {size_t{3}, size_t{60000}, size_t{60001}, MAX_MESSAGE_READ - 100}) {
      SCOPED_TRACE(std::string(d.name) + " " + std::to_string(size));
      Json message = size == 3 ? Json(1) : quic_message_of_size(size);
      std::thread sender([&] { EXPECT_TRUE(send_message(*d.from, message)); });
      auto got = recv_message(*d.to, quorvant::testing::wait_limit());
      sender.join();
      ASSERT_TRUE(got && *got);
      EXPECT_EQ(**got, message);
    }
  }
}

TEST_F(SessionOverQuicTest, TheReadTimeOutInsideAMessageFiresAsTimedOut) {
  std::uint8_t header[] = {0, 100};  // a frame of 100 bytes of which only 10 ever come
  ASSERT_TRUE(helper_->transport().write_all(header));
  ASSERT_TRUE(helper_->transport().write_all(std::vector<std::uint8_t>(10, 1)));
  auto got = recv_message(*host_, 20s);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, p2p::IoErrorKind::timed_out);
}

}  // namespace
}  // namespace quorvant::remote
