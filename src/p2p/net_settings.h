// The addresses of outside services the peer transport uses: built-in defaults (CMake cache
// values), each key overridable by net_settings.json in the data directory, so that tests and
// users can point the program at their own servers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvant::p2p {

struct NetSettings {
  std::vector<std::string> stun_servers;   // "host:port", in the order answers are collected
  std::string resolver_v4;                 // "ip:port", target of an unsent UDP connect
  std::string resolver_v6;                 // "[ip]:port"
  std::vector<std::string> dht_bootstrap;  // "host:port"
  bool dht_test_network = false;           // lifts the DHT's address restrictions (test swarms)
  std::optional<std::string> igd_root_url; // absent: search the gateway by SSDP
  std::string geo_base;                    // HTTPS origin of the IP-geolocation service
  std::optional<std::string> geo_ca_file;  // absent: the system's certificate store
};

// The built-in values.
NetSettings default_net_settings();

// The defaults with the keys of the JSON text `text` laid over them ("stunServers",
// "resolverV4", "resolverV6", "dhtBootstrap", "dhtTestNetwork", "igdRootUrl", "geoBase",
// "geoCaFile"); unknown keys are ignored. Text that is not a JSON object, or a known key of the
// wrong type, leaves every default in place.
NetSettings net_settings_from_json(std::string_view text);

// net_settings.json of the data directory read once per process (absent or unreadable: the
// defaults). Thread-safe; later calls return the same record.
const NetSettings& net_settings();

// Tests: the next net_settings() reads the file again, as a new process does. Records returned
// before stay valid.
void forget_net_settings();

}  // namespace quorvant::p2p
