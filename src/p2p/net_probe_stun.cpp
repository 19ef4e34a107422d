// The probe's STUN checks: a blocking client on sockets of their own, IPv4 over every server,
// IPv6 until the first answer.
#include <array>

#include "p2p/nat_probe.h"
#include "p2p/net_probe.h"

#include "core/json.h"
#include "p2p/path_kind.h"
#include "p2p/stun_codec.h"
#include "platform/clock.h"
#include "platform/random.h"

namespace quorvant::p2p {
namespace {
using std::chrono::milliseconds;

// A blocking socket of `family` on its any-address, port chosen by the system.
std::optional<platform::UdpSocket> bound_socket(IpFamily family) {
  auto socket = platform::UdpSocket::create(family);
  if (!socket) return std::nullopt;
  // Keeps IPv4 traffic off this socket, so an answer on it really shows that IPv6 works.
  if (family == IpFamily::v6 && !socket->set_v6_only(true)) return std::nullopt;
  if (!socket->bind({IpAddress{family, {}}, 0})) return std::nullopt;
  return std::move(*socket);
}

// Gives every server an entry in the report, failed or not, while `answers` grows only on success
// and so holds just what classify_nat may compare.
Json stun_entry(platform::UdpSocket& socket, const std::string& server, StunQueryTimings timings,
                std::vector<StunAnswer>& answers) {
  auto address = resolve_first(server, IpFamily::v4);
  if (!address) return Json{{"error", "имя не найдено"}, {"server", server}};
  auto answer = stun_query(socket, *address, timings);
  if (!answer) return Json{{"error", "нет ответа"}, {"server", server}};
  answers.push_back({address->ip, answer->mapped});
  return Json{{"mapped", answer->mapped.to_string()}, {"rtt_ms", answer->rtt_ms}, {"server", server}};
}

}  // namespace

std::optional<StunQueryAnswer> stun_query(platform::UdpSocket& socket, const SockAddr& server,
                                          StunQueryTimings timings) {
  // One id serves all sends, so a late answer to the first request still matches during a later
  // wait.
  StunId id{};
  platform::fill_random(id);
  auto request = stun_binding_request(id);
  std::array<std::uint8_t, 576> buffer{};
  auto start = platform::monotonic_now();
  for (int k = 1; k <= timings.sends; ++k) {
    if (!socket.send_to(request, server)) return std::nullopt;
    // Deadlines count from the start, not from the last send: 500, 1000 and 1500 ms by default. If
    // an error ends the first wait at 100 ms, the second send follows at once and waits until 1000
    // ms.
    auto wait_end = start + k * timings.step;
    for (;;) {
      // Rounded up, so a remainder of 0.4 ms still waits 1 ms instead of ending the round early.
      // Recomputing it on each pass keeps stray datagrams from extending the wait.
      auto left = std::chrono::ceil<milliseconds>(wait_end - platform::monotonic_now());
      if (left <= milliseconds::zero()) break;
      auto got = socket.receive_from(buffer, left);
      if (!got) break;  // an error report or the time-out: the next send
      if (got->source != server) continue;
      auto mapped = parse_stun_response(std::span(buffer.data(), got->size), id);
      if (mapped) return StunQueryAnswer{*mapped, platform::ms_since(start)};
    }
  }
  return std::nullopt;
}

Json probe_ipv4(const NetSettings& settings, StunQueryTimings timings) {
  auto local = local_address(IpFamily::v4, settings);
  auto socket = bound_socket(IpFamily::v4);
  if (!socket) return Json{{"error", "UDP-сокет не открылся"}};
  auto own = socket->local_address();
  std::uint16_t port = own ? own->port : 0;
  Json servers = Json::array();
  std::vector<StunAnswer> answers;
  // The servers are asked in turn over the same socket: classify_nat can tell easy from hard only
  // when the mappings belong to one local port.
  for (const std::string& server : settings.stun_servers) servers.push_back(stun_entry(*socket, server, timings, answers));
  Json result{{"local", local ? Json(local->to_string()) : Json(nullptr)},
              {"local_port", port},
              {"nat", nat_class_text(classify_nat(local, answers))},
              {"port_preserved", nullptr},
              {"public", nullptr},
              {"stun", servers}};
  if (!answers.empty()) {
    result["port_preserved"] = answers.front().mapped.port == port;
    result["public"] = answers.front().mapped.ip.to_string();
  }
  return result;
}

Json probe_ipv6(const NetSettings& settings, StunQueryTimings timings) {
  auto local = local_address(IpFamily::v6, settings);
  // Accepts only 2000::/3, the same test as in nat_probe; a link-local or unique local address
  // counts as no IPv6.
  if (!local || (local->bytes[0] & 0xe0) != 0x20) return Json{{"address", nullptr}, {"ok", false}};
  Json result{{"address", local->to_string()}, {"ok", false}};
  auto socket = bound_socket(IpFamily::v6);
  if (!socket) return result;
  // Present from here on: a null time means the socket opened but no server answered, a missing
  // key that it did not open.
  result["rtt_ms"] = nullptr;
  for (const std::string& server : settings.stun_servers) {
    auto address = resolve_first(server, IpFamily::v6);
    if (!address) continue;
    if (auto answer = stun_query(*socket, *address, timings)) {
      result["ok"] = true;
      result["rtt_ms"] = answer->rtt_ms;
      // One answer proves that IPv6 works, so the remaining servers are not asked.
      break;
    }
  }
  return result;
}

}  // namespace quorvant::p2p
