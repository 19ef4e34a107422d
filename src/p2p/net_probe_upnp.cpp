// The probe's UPnP check: the gateway, its external address and a short test mapping that is
// deleted again at once.
#include "p2p/nat_probe.h"
#include "p2p/net_probe.h"

#include "core/json.h"

namespace quorvant::p2p {
namespace {

constexpr std::uint32_t TEST_LEASE_SECONDS = 120;
constexpr const char* TEST_DESCRIPTION = "Quorvant probe";
// The client writes each request into a fixed buffer; a longer description would not fit
// beside the rest of the AddPortMapping request.
constexpr size_t MAX_DESCRIPTION_BYTES = 1000;

// A free local port on `local`: bound, read and closed again. Nothing when that fails.
std::optional<std::uint16_t> free_port(const IpAddress& local) {
  auto socket = platform::UdpSocket::create(IpFamily::v4);
  if (!socket || !socket->bind({local, 0})) return std::nullopt;
  auto address = socket->local_address();
  if (!address) return std::nullopt;
  return address->port;
}

// The test mapping's outcome; refused before sending when the request itself is unusable.
Json test_mapping(const UpnpGateway& gateway, const SockAddr& internal, const std::string& description) {
  std::optional<std::string> refused;
  if (internal.port == 0) {
    refused = "Can not add a mapping for local port 0";
  } else if (description.size() > MAX_DESCRIPTION_BYTES) {
    refused = "The description was too long for the gateway to handle.";
  } else if (auto added = upnp_add_mapping(gateway, internal, TEST_LEASE_SECONDS, description); !added) {
    refused = upnp_refusal_text(added.error());
  }
  if (refused) return Json{{"error", *refused}, {"ok", false}};
  (void)upnp_delete_mapping(gateway, internal.port);
  return Json{{"ok", true}};
}

Json external_shared(const std::optional<std::string>& external) {
  if (!external) return nullptr;
  auto ip = IpAddress::parse(*external);
  return ip && ip->is_v4() && is_non_public_ipv4(*ip);
}

}  // namespace

std::string upnp_refusal_text(const UpnpError& error) {
  switch (error.code) {
    case 0: return "Request error. " + error.text;
    case 606: return "The client is not authorized to map this port.";
    case 716: return "External port number 0 (any port) is considered invalid by the gateway.";
    case 718: return "The requested mapping conflicts with a mapping assigned to another client.";
    case 724: return "The gateway requires that the requested internal and external ports are the same.";
    case 725: return "The gateway only supports permanent leases (lease duration 0).";
    default: return "Request error. " + std::to_string(error.code) + " " + error.text;
  }
}

Json probe_upnp(const NetSettings& settings) {
  auto local = local_address(IpFamily::v4, settings);
  if (!local) return Json{{"found", false}};
  auto gateway = upnp_find_gateway(settings.igd_root_url, GATEWAY_SEARCH);
  if (!gateway) return Json{{"found", false}};
  auto answer = upnp_external_address(*gateway);
  std::optional<std::string> external;
  if (answer) external = *answer;
  Json mapping = nullptr;
  if (auto port = free_port(*local)) mapping = test_mapping(*gateway, {*local, *port}, TEST_DESCRIPTION);
  return Json{{"external", opt_string_to_json(external)},
              {"external_shared", external_shared(external)},
              {"found", true},
              {"mapping", mapping}};
}

}  // namespace quorvant::p2p
