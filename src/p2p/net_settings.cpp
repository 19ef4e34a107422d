/*
 * Builds the transport's settings in layers and hands out a shared record. The built-in defaults
 * fill a record, the JSON text is laid over a copy of it key by key, and the copy counts only if
 * no known key had a wrong type. The first request reads the file and stores the result under a
 * lock; later requests return that record until it is marked stale, and then a new one is added
 * behind it.
 */
#include "p2p/net_settings.h"

#include <deque>
#include <mutex>

#include "core/json.h"
#include "p2p/net_defaults.h"
#include "platform/regular_file.h"
#include "shell/data_dir.h"

namespace quorvant::p2p {
namespace {

constexpr size_t MAX_DEPTH = 8;

// A comma-separated list.
std::vector<std::string> split_list(std::string_view text) {
  std::vector<std::string> out;
  // Empty items are skipped: "a,,b" gives a and b, and "a," gives a alone. Blanks stay part of an
  // item.
  while (!text.empty()) {
    size_t semicolon = text.find(',');
    if (semicolon != 0) out.emplace_back(text.substr(0, semicolon));
    if (semicolon == std::string_view::npos) break;
    text.remove_prefix(semicolon + 1);
  }
  return out;
}

std::optional<std::string> optional_text(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

bool read_list(const Json& value, std::vector<std::string>& out) {
  if (!value.is_array()) return false;
  // Filled aside and moved in at the end, so a list with one non-string item leaves `out`
  // untouched.
  std::vector<std::string> list;
  for (const Json& item : value) {
    if (!item.is_string()) return false;
    list.push_back(item.get<std::string>());
  }
  out = std::move(list);
  return true;
}

bool read_text(const Json& value, std::string& out) {
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

bool read_flag(const Json& value, bool& out) {
  if (!value.is_boolean()) return false;
  out = value.get<bool>();
  return true;
}

// Absent by null or an empty text.
bool read_optional(const Json& value, std::optional<std::string>& out) {
  if (value.is_null()) {
    out.reset();
    return true;
  }
  if (!value.is_string()) return false;
  out = optional_text(value.get<std::string>());
  return true;
}

bool apply_keys(const Json& doc, NetSettings& s) {
  // An unknown key leaves `ok` true and is passed over. On a false return, earlier keys may
  // already be written to `s`, so the caller must discard it.
  for (const auto& [key, value] : doc.items()) {
    bool ok = true;
    if (key == "stunServers") ok = read_list(value, s.stun_servers);
    else if (key == "resolverV4") ok = read_text(value, s.resolver_v4);
    else if (key == "resolverV6") ok = read_text(value, s.resolver_v6);
    else if (key == "dhtBootstrap") ok = read_list(value, s.dht_bootstrap);
    else if (key == "dhtTestNetwork") ok = read_flag(value, s.dht_test_network);
    else if (key == "igdRootUrl") ok = read_optional(value, s.igd_root_url);
    else if (key == "geoBase") ok = read_text(value, s.geo_base);
    else if (key == "geoCaFile") ok = read_optional(value, s.geo_ca_file);
    if (!ok) return false;
  }
  return true;
}

}  // namespace

NetSettings default_net_settings() {
  NetSettings s;
  s.stun_servers = split_list(defaults::STUN_SERVERS);
  s.resolver_v4 = defaults::RESOLVER_V4;
  s.resolver_v6 = defaults::RESOLVER_V6;
  s.dht_bootstrap = split_list(defaults::DHT_BOOTSTRAP);
  s.igd_root_url = optional_text(defaults::IGD_ROOT_URL);
  s.geo_base = defaults::GEO_BASE;
  s.geo_ca_file = optional_text(defaults::GEO_CA_FILE);
  return s;
}

NetSettings net_settings_from_json(std::string_view text) {
  NetSettings base = default_net_settings();
  auto doc = core::parse_json_strict(text, "net_settings.json", {.max_depth = MAX_DEPTH});
  if (!doc || !doc->is_object()) return base;
  // The keys go into a copy: when a valid "geoBase" is followed by a numeric "resolverV4", the
  // first is already written as the second fails, and `base` still holds pure defaults.
  NetSettings merged = base;
  if (!apply_keys(*doc, merged)) return base;
  return merged;
}

namespace {

// The records read so far, the last one current. None is ever freed: callers keep references.
// Never destroyed, so that threads still running at exit can read it.
struct ReadSettings {
  std::mutex lock;
  // A deque, because its push_back leaves references to existing elements valid; a vector could
  // move them as it grows.
  std::deque<NetSettings> records;
  bool stale = true;
};

ReadSettings& read_settings() {
  static auto* read = new ReadSettings();
  return *read;
}

}  // namespace

const NetSettings& net_settings() {
  ReadSettings& read = read_settings();
  std::lock_guard held(read.lock);
  if (read.stale) {
    // Read under the lock, so concurrent first callers wait and get the same record.
    auto text = platform::read_regular_file(shell::data_file_path("net_settings.json"), platform::RECORD_SIZE_LIMIT);
    read.records.push_back(text ? net_settings_from_json(*text) : default_net_settings());
    read.stale = false;
  }
  return read.records.back();
}

void forget_net_settings() {
  ReadSettings& read = read_settings();
  std::lock_guard held(read.lock);
  // Only the mark changes; the next net_settings() appends a record, and references handed out
  // earlier still refer to the old one.
  read.stale = true;
}

}  // namespace quorvant::p2p
