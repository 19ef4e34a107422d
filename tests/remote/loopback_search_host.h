// The owner's side of a search on loopback, for tests run in the lo-only frame: a DHT swarm of
// the test that this machine's settings point at, the shared socket in local test mode with its
// QUIC accept path handing each stream to the test, and the host loop publishing its record.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include "p2p/host_accept.h"
#include "p2p/host_internet.h"
#include "p2p/net_runtime.h"
#include "p2p/pairing_keys.h"
#include "support/dht_swarm.h"

namespace quorvant::remote::fixture {

class LoopbackSearchHost {
 public:
  // Starts the swarm; the net_settings.json text that bootstraps from it is `settings()`,
  // to be written before open(). A failure is a fatal test failure.
  void start_swarm() { quorvant::testing::start_swarm(swarm_); }
  std::string settings() const {
    return R"({"dhtBootstrap": [")" + swarm_->addresses().front() + R"("], "dhtTestNetwork": true})";
  }
  // Opens the host of `keys`, each stream going to `on_stream`.
  void open(const p2p::PairingKeys& keys, p2p::ConnectionHandler on_stream) {
    auto opened = p2p::open_p2p_socket(0, true, keys.room_id);
    ASSERT_TRUE(opened);
    auto server = p2p::quic_endpoint_setup(opened->first, true);
    ASSERT_TRUE(server) << server.error();
    endpoint_ = *server;
    auto handler = std::make_shared<const p2p::ConnectionHandler>(std::move(on_stream));
    boost::asio::co_spawn(p2p::p2p_runtime(), p2p::quic_accept(endpoint_, std::nullopt, handler),
                          [](std::exception_ptr) {});
    loop_.params.loopback = true;
    loop_.sock = opened->first;
    loop_.status = std::make_shared<p2p::InternetStatus>(false);
    loop_.stop = std::make_shared<std::atomic<bool>>(false);
    loop_.keys = keys;
    done_ = p2p::start_host_publish(loop_);
  }
  // Ends the host loop (waiting for its stop phase) and closes the endpoint; nothing when it
  // never started.
  void stop() {
    if (!loop_.stop) return;
    loop_.stop->store(true);
    EXPECT_TRUE(done_->wait(std::chrono::seconds(120)));
    endpoint_->close(0, "off");
    loop_.stop.reset();
  }

 private:
  std::optional<quorvant::testing::DhtSwarm> swarm_;
  p2p::QuicEndpointHandle endpoint_;
  p2p::HostLoopArgs loop_;
  std::shared_ptr<p2p::HostLoopDone> done_;
};

}  // namespace quorvant::remote::fixture
