/*
 * Collects the state of maintenance mode into a plain record and turns such a record into JSON.
 * The snapshot holds the host lock from start to end, so the mode cannot go on or off halfway, and
 * takes the session's own lock inside it; code that holds the session lock must therefore not ask
 * for the host lock. Writing the JSON needs no lock, as it works on copies.
 */
#include "remote/host_info.h"

#include <algorithm>
#include <mutex>

#include "core/json.h"
#include "p2p/path_kind.h"
#include "platform/udp_socket.h"
#include "remote/host_state.h"

namespace quorvant::remote {
namespace {

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json write_internet(const InternetInfo& net) {
  Json out = Json::object();
  out["state"] = net.state;
  out["reach"] = net.reach;
  out["nat"] = net.nat;
  out["ipv6"] = net.ipv6;
  out["upnp"] = net.upnp;
  out["dht"] = net.dht;
  out["relay"] = net.relay;
  out["error"] = optional_text(net.error);
  return out;
}

Json write_session(const HostSessionView& session) {
  Json out = Json::object();
  out["peer"] = write_peer_info(session.peer);
  out["since"] = session.since;
  out["idleLeft"] = session.idle_left;
  return out;
}

std::optional<HostSessionView> session_view(const HostShared& host) {
  std::lock_guard held(host.session.mutex);
  const auto& session = host.session.value;
  if (!session) return std::nullopt;
  // The cast drops the fraction: with a limit of 600 s and 12.4 s since the last activity, 587.6
  // becomes 587. The session loop checks the limit only between receives, so the rest can fall
  // below zero; without the clamp the unsigned cast would turn that into a huge number.
  auto left = std::chrono::duration_cast<std::chrono::seconds>(host.idle_limit - (host.clock->now() - session->last_activity));
  return HostSessionView{session->peer, session->since, static_cast<std::uint64_t>(std::max<std::int64_t>(left.count(), 0))};
}

InternetInfo internet_view(const p2p::InternetStatus::Fields& fields) {
  return {fields.state, fields.reach, fields.nat, fields.ipv6, fields.upnp, fields.dht, fields.relay, fields.error};
}

}  // namespace

std::string group_code(std::string_view code) {
  std::string out;
  // Sixteen characters give pieces at 0, 4, 8 and 12 with three dashes; six give "ABCD-EF", and an
  // empty code stays empty.
  for (size_t at = 0; at < code.size(); at += 4) {
    if (at) out += '-';
    out += code.substr(at, 4);
  }
  return out;
}

std::optional<std::string> lan_address() {
  using platform::IpAddress;
  auto socket = platform::UdpSocket::create(platform::IpFamily::v4);
  if (!socket || !socket->bind({IpAddress::v4(0, 0, 0, 0), 0})) return std::nullopt;
  // Connecting a UDP socket sends nothing but makes the system choose a route and with it the
  // source address; the second target is tried only when the first connect fails.
  if (!socket->connect({IpAddress::v4(10, 255, 255, 255), 9}) && !socket->connect({IpAddress::v4(192, 168, 255, 255), 9}))
    return std::nullopt;
  auto local = socket->local_address();
  if (!local || !p2p::is_local_address(local->ip) || local->ip.bytes[0] == 127) return std::nullopt;
  return local->ip.to_string();
}

HostInfo host_info_snapshot() {
  auto& slot = host_slot();
  std::lock_guard held(slot.mutex);
  HostInfo info;
  // Read before the check below, so the log is still shown while the mode is off.
  info.log = service_log_newest(HOST_INFO_LOG_ENTRIES);
  if (!slot.value) return info;
  const HostState& state = *slot.value;
  info.session = session_view(*state.shared);
  if (state.internet) info.internet = internet_view(state.internet->status->get());
  info.code = group_code(state.code);
  if (auto address = lan_address()) info.addresses.push_back(*address);
  info.firewall = state.firewall;
  info.port = state.port;
  info.enabled = true;
  return info;
}

Json write_host_info(const HostInfo& info) {
  Json out = Json::object();
  out["enabled"] = info.enabled;
  out["port"] = info.port;
  out["code"] = info.code;
  out["addresses"] = Json::array();
  for (const auto& address : info.addresses) out["addresses"].push_back(address);
  out["session"] = info.session ? write_session(*info.session) : Json(nullptr);
  out["firewall"] = optional_text(info.firewall);
  out["internet"] = info.internet ? write_internet(*info.internet) : Json(nullptr);
  out["log"] = Json::array();
  for (const auto& entry : info.log) out["log"].push_back(write_log_entry(entry));
  return out;
}

}  // namespace quorvant::remote
