#include "attack_peers.h"

#include <cstdlib>
#include <optional>
#include <set>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "p2p/net_runtime.h"
#include "p2p/probe_events.h"
#include "p2p/sock.h"

namespace quorvant::p2p::fixture {
namespace {

using platform::IpAddress;

platform::UdpSocket bound_v4(const std::string& ip) {
  auto socket = platform::UdpSocket::create(platform::IpFamily::v4);
  if (!socket || !socket->bind({*IpAddress::parse(ip), 0})) std::abort();
  return std::move(*socket);
}

// A QUIC v1 Retry: long header, packet type 3.
bool is_retry(const std::vector<std::uint8_t>& datagram, size_t size) {
  return size > 0 && (datagram[0] & 0x80) != 0 && ((datagram[0] >> 4) & 0x03) == 0x03;
}

// The long-header destination connection id of a client Initial.
std::string initial_dcid(std::span<const std::uint8_t> datagram) {
  if (datagram.size() < 6 || (datagram[0] & 0x80) == 0 || datagram.size() < 6u + datagram[5]) return {};
  return std::string(datagram.begin() + 6, datagram.begin() + 6 + datagram[5]);
}

}  // namespace

std::vector<std::vector<std::uint8_t>> capture_initials(size_t count) {
  platform::UdpSocket capture = bound_v4("127.0.0.1");
  auto client = endpoint_from("127.0.0.1");
  if (!client) std::abort();
  for (size_t i = 0; i < count; ++i) {
    boost::asio::co_spawn(p2p_runtime(), client->async_connect(*capture.local_address(), std::chrono::seconds(120)),
                          boost::asio::detached);
  }
  std::set<std::string> seen;
  std::vector<std::vector<std::uint8_t>> initials;
  std::vector<std::uint8_t> buffer(2048);
  while (initials.size() < count) {
    auto got = capture.receive_from(buffer, std::chrono::seconds(20));
    if (!got) break;
    std::vector<std::uint8_t> datagram(buffer.begin(), buffer.begin() + got->size);
    if (seen.insert(initial_dcid(datagram)).second) initials.push_back(std::move(datagram));
  }
  return initials;
}

QuicEndpointHandle endpoint_from(const std::string& ip) {
  auto socket = platform::UdpSocket::create(platform::IpFamily::v6);
  if (!socket || !socket->set_v6_only(false) || !socket->bind({*IpAddress::parse("::ffff:" + ip), 0}) ||
      !socket->set_nonblocking(true))
    return nullptr;
  auto queue = make_probe_queue();
  RoomId room{};
  auto sock = Sock::create(std::move(*socket), true, room, std::move(queue.first));
  if (!sock) return nullptr;
  auto endpoint = quic_endpoint_setup(*sock, false);
  return endpoint ? *endpoint : nullptr;
}

HalfOpenRelay::HalfOpenRelay(SockAddr server, const std::string& back_ip, bool silent)
    : server_(server), front_(bound_v4("127.0.0.1")), back_(bound_v4(back_ip)), silent_(silent) {
  thread_ = std::jthread([this](std::stop_token stop) { pump(stop); });
}

bool HalfOpenRelay::passes(std::span<const std::uint8_t> datagram) {
  if (!silent_) return true;
  std::string dcid = initial_dcid(datagram);
  if (dcid.empty() || !seen_.insert(dcid).second) return false;
  seen_order_.push_back(dcid);
  if (seen_order_.size() > 4096) {
    seen_.erase(seen_order_.front());
    seen_order_.pop_front();
  }
  return true;
}

void HalfOpenRelay::pump(std::stop_token stop) {
  std::vector<std::uint8_t> buffer(2048);
  std::optional<SockAddr> client;
  while (!stop.stop_requested()) {
    if (auto got = front_.receive_from(buffer, std::chrono::milliseconds(10))) {
      client = got->source;
      if (passes({buffer.data(), got->size})) (void)back_.send_to(std::span(buffer.data(), got->size), server_);
    }
    // Everything the server sent since, so that its other packets never crowd out a Retry.
    while (auto got = back_.receive_from(buffer, std::chrono::milliseconds(0))) {
      if (!client || !is_retry(buffer, got->size)) continue;
      ++retries_;
      (void)front_.send_to(std::span(buffer.data(), got->size), *client);
    }
  }
}

SilentHandshakeFlood::SilentHandshakeFlood(SockAddr server, const std::vector<std::string>& sources,
                                           double per_second)
    : client_(endpoint_from("127.0.0.1")) {
  if (!client_) std::abort();
  for (const auto& source : sources) relays_.push_back(std::make_unique<HalfOpenRelay>(server, source, true));
  using Clock = std::chrono::steady_clock;
  auto gap = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / per_second));
  thread_ = std::jthread([this, gap](std::stop_token stop) {
    auto due = Clock::now();
    for (size_t n = 0; !stop.stop_requested(); ++n, due += gap) {
      std::this_thread::sleep_until(due);
      // The client gives up after a second (its close never passes the relay), so that it holds
      // few connections of its own.
      auto front = relays_[n % relays_.size()]->front();
      boost::asio::co_spawn(p2p_runtime(), client_->async_connect(front, std::chrono::seconds(1)),
                            boost::asio::detached);
    }
  });
}

size_t SilentHandshakeFlood::answered() const {
  size_t sum = 0;
  for (const auto& relay : relays_) sum += relay->retries();
  return sum;
}

}  // namespace quorvant::p2p::fixture
