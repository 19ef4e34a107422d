#include "remote/host_info.h"

#include "core/json.h"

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

}  // namespace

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
