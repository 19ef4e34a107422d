/*
 * Publishes and looks up the encrypted, timestamped address records through which the two sides of
 * a pairing find each other in the DHT. write_record() turns a record into JSON, seals it and puts
 * it under the role's seed; read_record() goes the opposite way and gives up at the first check
 * that fails. The timestamp travels twice, inside the ciphertext and as the item's sequence
 * number, and both must agree. shared_dht() supplies a process-wide node, guarded by a lock that
 * forget_shared_dht() takes as well.
 */
#include "p2p/rendezvous.h"

#include <chrono>
#include <memory>
#include <mutex>

#include "core/chacha20_poly1305.h"
#include "core/json.h"
#include "core/try.h"
#include "p2p/dht_node.h"
#include "p2p/net_settings.h"
#include "platform/random.h"

namespace quorvant::p2p {
namespace {

constexpr size_t NONCE_LEN = 12;
// A record itself nests two deep, an object holding an array; the rest leaves room for unknown
// keys.
constexpr size_t MAX_RECORD_DEPTH = 4;

constexpr const char* NO_DHT = "Нет связи с DHT (сеть закрывает UDP?)";

// The role is that of the record's writer, not of whoever asks: a client looking for the host
// passes RecordRole::host.
const Key32& role_seed(const PairingKeys& keys, RecordRole role) {
  return role == RecordRole::host ? keys.host_seed : keys.client_seed;
}

// A whole number may be held as signed or unsigned, so both are tried. A fraction such as 5.0 is
// refused.
std::optional<std::uint64_t> read_ts(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
  return std::nullopt;
}

// One bad entry rejects the whole list. An empty array passes here and is turned away later by
// read_record().
std::optional<std::vector<platform::SockAddr>> read_addrs(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<platform::SockAddr> out;
  for (const Json& item : value) {
    if (!item.is_string()) return std::nullopt;
    auto address = platform::SockAddr::parse(item.get_ref<const std::string&>());
    if (!address) return std::nullopt;
    out.push_back(*address);
  }
  return out;
}

std::int64_t unix_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// now − seq > max_age without overflow, for any seq the DHT hands back.
bool too_old(std::int64_t now, std::int64_t seq, std::int64_t max_age) {
  // A seq ahead of now gives a negative difference and passes: now 1000 and seq 4000 make -3000.
  return static_cast<__int128>(now) - seq > max_age;
}

}  // namespace

std::string_view record_label(RecordRole role) {
  return role == RecordRole::host ? RECORD_LABEL_HOST : RECORD_LABEL_CLIENT;
}

std::string record_to_json(const Record& record) {
  Json doc = Json::object();
  doc["ts"] = record.ts;
  Json addrs = Json::array();
  for (const platform::SockAddr& address : record.addrs) addrs.push_back(address.to_string());
  doc["addrs"] = std::move(addrs);
  if (record.relay) doc["relay"] = *record.relay;
  return core::to_compact(doc);
}

std::optional<Record> record_from_json(std::string_view text) {
  core::JsonReadOptions options;
  options.max_depth = MAX_RECORD_DEPTH;
  auto doc = core::parse_json_strict(text, "", options);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto ts = doc->find("ts");
  auto addrs = doc->find("addrs");
  if (ts == doc->end() || addrs == doc->end()) return std::nullopt;
  Record record;
  auto ts_value = read_ts(*ts);
  auto addr_list = read_addrs(*addrs);
  if (!ts_value || !addr_list) return std::nullopt;
  record.ts = *ts_value;
  record.addrs = std::move(*addr_list);
  if (auto relay = doc->find("relay"); relay != doc->end() && !relay->is_null()) {
    if (!relay->is_string()) return std::nullopt;
    record.relay = relay->get<std::string>();
  }
  return record;
}

DhtBytes seal_record_value(const PairingKeys& keys, RecordRole role, std::string_view text) {
  // Both roles and all their writes use the same record_key, so each value needs a new nonce;
  // repeating one would break the cipher's secrecy and authentication.
  core::AeadNonce nonce = platform::random_bytes<NONCE_LEN>();
  // A text of 100 bytes gives 128: 12 of nonce, 100 of ciphertext and 16 of tag.
  DhtBytes value(NONCE_LEN + text.size() + core::AEAD_TAG_LEN);
  std::copy(nonce.begin(), nonce.end(), value.begin());
  // With the label authenticated, a value sealed for one role does not open as the other's.
  core::chacha20_poly1305_seal(keys.record_key, nonce, core::as_bytes(record_label(role)), core::as_bytes(text),
                               std::span(value).subspan(NONCE_LEN));
  return value;
}

std::optional<std::string> open_record_value(const PairingKeys& keys, RecordRole role, const DhtBytes& value) {
  // Must come before the subtractions below, which are unsigned and would wrap around on a shorter
  // value. Exactly 28 bytes is an empty text.
  if (value.size() < NONCE_LEN + core::AEAD_TAG_LEN) return std::nullopt;
  core::AeadNonce nonce;
  std::copy_n(value.begin(), NONCE_LEN, nonce.begin());
  std::span<const std::uint8_t> sealed(value.data() + NONCE_LEN, value.size() - NONCE_LEN);
  std::vector<std::uint8_t> plain(sealed.size() - core::AEAD_TAG_LEN);
  if (!core::chacha20_poly1305_open(keys.record_key, nonce, core::as_bytes(record_label(role)), sealed, plain)) {
    return std::nullopt;
  }
  return core::to_string(plain);
}

std::expected<void, std::string> write_record(DhtHandleBase& handle, const PairingKeys& keys, RecordRole role,
                                              const Record& record) {
  DhtBytes value = seal_record_value(keys, role, record_to_json(record));
  return handle.put_item(role_seed(keys, role), value, static_cast<std::int64_t>(record.ts));
}

std::optional<std::pair<Record, std::int64_t>> read_record(DhtHandleBase& handle, const PairingKeys& keys,
                                                           RecordRole role, std::int64_t max_age_ms) {
  auto item = handle.get_latest_item(role_seed(keys, role));
  if (!item) return std::nullopt;
  auto text = open_record_value(keys, role, item->value);
  if (!text) return std::nullopt;
  auto record = record_from_json(*text);
  if (!record) return std::nullopt;
  // The sign is checked first, because the cast would turn -1 into the largest 64-bit value, which
  // a "ts" can hold. The match ties the sequence number, which lies outside the ciphertext, to the
  // authenticated text.
  if (item->seq < 0 || record->ts != static_cast<std::uint64_t>(item->seq)) return std::nullopt;
  if (too_old(unix_now_ms(), item->seq, max_age_ms)) return std::nullopt;
  if (record->addrs.empty()) return std::nullopt;
  return std::pair{std::move(*record), item->seq};
}

namespace {

// Never destroyed: the node lives until the process ends, past every static destructor.
struct SharedNode {
  std::mutex lock;
  std::shared_ptr<DhtNode> node;
};

SharedNode& shared_node() {
  static auto* shared = new SharedNode();
  return *shared;
}

}  // namespace

std::expected<DhtHandle, std::string> shared_dht(const DhtHandle& given) {
  if (given) return given;
  SharedNode& shared = shared_node();
  std::lock_guard held(shared.lock);
  if (shared.node) return shared.node;
  std::shared_ptr<DhtNode> created = TRY(DhtNode::create(dht_node_options(net_settings())));
  if (!created->bootstrap()) return std::unexpected(NO_DHT);
  // Set only after the bootstrap succeeded, so callers that find a node here can use it at once.
  shared.node = created;
  return shared.node;
}

void forget_shared_dht() {
  std::shared_ptr<DhtNode> node;
  {
    SharedNode& shared = shared_node();
    std::lock_guard held(shared.lock);
    // Taken out under the lock but shut down after its release, so a slow shutdown does not hold
    // up shared_dht(). If no node was made, the swap leaves null and nothing happens.
    node.swap(shared.node);
  }
  if (node) node->shutdown();
}

}  // namespace quorvant::p2p
