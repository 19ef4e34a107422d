/*
 * Finds a place name for a peer's address. lookup_place parses the peer text, answers relay,
 * unreadable and local peers without any network traffic, and only then fetches a JSON body over
 * HTTPS and reads city and country from it. Failures along the way end as an empty text, so the
 * caller can't tell them from an unknown place.
 */
#include "remote/place_lookup.h"

#include <chrono>

#include "core/json.h"
#include "p2p/nat_probe.h"
#include "p2p/net_settings.h"
#include "p2p/path_kind.h"
#include "remote/login_rules.h"
#include "shell/http_agent.h"
#include "shell/product.h"

namespace quorvant::remote {
namespace {

constexpr std::chrono::milliseconds LOOKUP_TIMEOUT{4000};
constexpr size_t PLACE_PART_MAX = 60;
constexpr size_t BODY_MAX = 64 * 1024;  // a city and a country fit many times over

std::optional<std::string> fetch_geo_body(const std::string& address) {
  const auto& settings = p2p::net_settings();
  if (!settings.geo_base.starts_with("https://")) return std::nullopt;
  shell::HttpAgent agent;
  agent.connect_timeout = LOOKUP_TIMEOUT;
  agent.head_timeout = LOOKUP_TIMEOUT;
  agent.total_timeout = LOOKUP_TIMEOUT;
  agent.user_agent = std::string(shell::PRODUCT_NAME) + "/" + std::string(shell::PRODUCT_VERSION);
  agent.ca_file = settings.geo_ca_file.value_or("");
  std::string url = settings.geo_base + "/" + address + "?lang=ru&fields=success,city,country";
  std::string body;
  auto got = shell::http_get(agent, url, [&](std::string_view piece) -> std::expected<void, std::string> {
    // Tested before the piece is appended, so the body never grows past BODY_MAX; the error makes
    // the whole fetch count as failed.
    if (body.size() + piece.size() > BODY_MAX) return std::unexpected(std::string("too large"));
    body.append(piece);
    return {};
  });
  if (!got) return std::nullopt;
  return body;
}

std::string place_part(const Json& body, const char* key) {
  auto found = body.find(key);
  if (found == body.end() || !found->is_string()) return {};
  return clean_peer_text(found->get<std::string>(), PLACE_PART_MAX);
}

std::string place_from_body(std::string_view text) {
  auto body = core::parse_json_strict(text, "");
  if (!body || !body->is_object()) return {};
  auto success = body->find("success");
  // The service's own success flag must be a JSON true; otherwise city and country aren't read.
  if (success == body->end() || !success->is_boolean() || !success->get<bool>()) return {};
  std::string city = place_part(*body, "city");
  std::string country = place_part(*body, "country");
  if (city.empty()) return country;
  if (country.empty()) return city;
  return city + ", " + country;
}

}  // namespace

std::optional<platform::IpAddress> peer_address(std::string_view peer) {
  std::string_view inner = peer;
  while (inner.starts_with('[')) inner.remove_prefix(1);
  if (auto close = inner.find(']'); close != std::string_view::npos) inner = inner.substr(0, close);
  if (auto ip = platform::IpAddress::parse(inner)) return ip;
  std::string_view before = peer;
  if (auto colon = peer.rfind(':'); colon != std::string_view::npos) before = peer.substr(0, colon);
  return platform::IpAddress::parse(before);
}

bool is_local_place(const platform::IpAddress& ip) {
  if (ip.is_v4()) return p2p::is_non_public_ipv4(ip);
  if (ip.is_v4_mapped()) {
    const auto& b = ip.bytes;
    return p2p::is_non_public_ipv4(platform::IpAddress::v4(b[12], b[13], b[14], b[15]));
  }
  return p2p::is_local_address(ip);
}

std::string lookup_place(std::string_view peer, std::string_view path) {
  if (path == "relay") return {};
  auto ip = peer_address(peer);
  if (!ip) return {};
  if (is_local_place(*ip)) return LOCAL_PLACE;
  auto body = fetch_geo_body(ip->to_string());
  return body ? place_from_body(*body) : std::string();
}

}  // namespace quorvant::remote
