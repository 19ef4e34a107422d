#include "attack_peers.h"

#include <cstdlib>
#include <deque>
#include <optional>
#include <set>
#include <vector>

#include <poll.h>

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

// The bytes of the long-header packet at the front of `datagram` (QUIC v1), 0 when there is none
// or it does not fit.
size_t long_packet_length(std::span<const std::uint8_t> datagram) {
  auto varint = [&](size_t& at) -> std::optional<std::uint64_t> {
    if (at >= datagram.size()) return std::nullopt;
    size_t bytes = size_t{1} << (datagram[at] >> 6);
    if (at + bytes > datagram.size()) return std::nullopt;
    std::uint64_t value = datagram[at] & 0x3f;
    for (size_t k = 1; k < bytes; ++k) value = value << 8 | datagram[at + k];
    at += bytes;
    return value;
  };
  if (datagram.size() < 7 || (datagram[0] & 0x80) == 0) return 0;
  size_t at = 5;
  at += 1 + datagram[at];  // destination id
  if (at >= datagram.size()) return 0;
  at += 1 + datagram[at];  // source id
  if (((datagram[0] >> 4) & 0x03) == 0) {  // an Initial's token
    auto token = varint(at);
    if (!token) return 0;
    at += *token;
  }
  auto length = varint(at);
  if (!length || at + *length > datagram.size()) return 0;
  return at + *length;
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

HalfOpenRelay::HalfOpenRelay(SockAddr server, const std::string& back_ip)
    : server_(server), front_(bound_v4("127.0.0.1")), back_(bound_v4(back_ip)) {
  thread_ = std::jthread([this](std::stop_token stop) { pump(stop); });
}

void HalfOpenRelay::pump(std::stop_token stop) {
  std::vector<std::uint8_t> buffer(2048);
  std::optional<SockAddr> client;
  while (!stop.stop_requested()) {
    if (auto got = front_.receive_from(buffer, std::chrono::milliseconds(10))) {
      client = got->source;
      (void)back_.send_to(std::span(buffer.data(), got->size), server_);
    }
    // Everything the server sent since, so that its other packets never crowd out a Retry.
    while (auto got = back_.receive_from(buffer, std::chrono::milliseconds(0))) {
      if (!client || !is_retry(buffer, got->size)) continue;
      ++retries_;
      (void)front_.send_to(std::span(buffer.data(), got->size), *client);
    }
  }
}

// One source of a HandshakeFlood: the client sends to `front`, the server sees `back`.
struct HandshakeFlood::Lane {
  platform::UdpSocket front, back;
  std::optional<SockAddr> client;
  std::set<std::string> seen;  // destination ids passed on, at most the newest 4096
  std::deque<std::string> seen_order;
};

HandshakeFlood::HandshakeFlood(SockAddr server, const std::vector<std::string>& sources, double per_second,
                               FloodAnswer answer)
    : server_(server), answer_(answer), client_(endpoint_from("127.0.0.1")) {
  if (!client_) std::abort();
  for (const auto& source : sources) {
    lanes_.push_back(std::make_unique<Lane>(Lane{bound_v4("127.0.0.1"), bound_v4(source), {}, {}, {}}));
    if (!lanes_.back()->front.set_nonblocking(true) || !lanes_.back()->back.set_nonblocking(true)) std::abort();
  }
  pump_ = std::jthread([this](std::stop_token stop) { pump(stop); });
  using Clock = std::chrono::steady_clock;
  auto gap = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / per_second));
  starts_ = std::jthread([this, gap](std::stop_token stop) {
    auto due = Clock::now();
    for (size_t n = 0; !stop.stop_requested(); ++n, due += gap) {
      std::this_thread::sleep_until(due);
      // The client gives up after a second (its close never reaches the server), so that it
      // holds few connections of its own.
      auto front = *lanes_[n % lanes_.size()]->front.local_address();
      boost::asio::co_spawn(p2p_runtime(), client_->async_connect(front, std::chrono::seconds(1)),
                            boost::asio::detached);
    }
  });
}

std::vector<std::uint8_t> HandshakeFlood::onward(Lane& lane, std::span<const std::uint8_t> datagram) {
  if (answer_ == FloodAnswer::acking) {
    // Its Initial packets only, in a datagram of the size a client's Initial must have.
    std::vector<std::uint8_t> initials;
    for (auto rest = datagram; !rest.empty();) {
      size_t length = long_packet_length(rest);
      if (length == 0) break;
      if (((rest[0] >> 4) & 0x03) == 0) initials.insert(initials.end(), rest.begin(), rest.begin() + length);
      rest = rest.subspan(length);
    }
    if (!initials.empty() && initials.size() < 1200) initials.resize(1200, 0);
    return initials;
  }
  // Silent: only the first datagram of each destination id: the Retry is answered once.
  std::string dcid = initial_dcid(datagram);
  if (dcid.empty() || !lane.seen.insert(dcid).second) return {};
  lane.seen_order.push_back(dcid);
  if (lane.seen_order.size() > 4096) {
    lane.seen.erase(lane.seen_order.front());
    lane.seen_order.pop_front();
  }
  return {datagram.begin(), datagram.end()};
}

void HandshakeFlood::pump(std::stop_token stop) {
  std::vector<pollfd> fds;
  for (const auto& lane : lanes_) {
    fds.push_back({lane->front.native_handle(), POLLIN, 0});
    fds.push_back({lane->back.native_handle(), POLLIN, 0});
  }
  std::vector<std::uint8_t> buffer(2048);
  while (!stop.stop_requested()) {
    if (poll(fds.data(), fds.size(), 10) <= 0) continue;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      Lane& lane = *lanes_[i / 2];
      bool from_client = i % 2 == 0;
      while (auto got = (from_client ? lane.front : lane.back).receive_from(buffer)) {
        std::span<const std::uint8_t> datagram(buffer.data(), got->size);
        if (from_client) {
          lane.client = got->source;
          auto passed = onward(lane, datagram);
          if (!passed.empty()) (void)lane.back.send_to(passed, server_);
          continue;
        }
        bool retry = is_retry(buffer, got->size);
        if (!lane.client || (!retry && answer_ == FloodAnswer::silent)) continue;
        if (retry) ++retries_;
        (void)lane.front.send_to(datagram, *lane.client);
      }
    }
  }
}

}  // namespace quorvant::p2p::fixture
