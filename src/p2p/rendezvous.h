// The rendezvous records two machines of one pairing code meet through in the DHT: the record,
// its compact JSON form and strict reader, its encrypted value, the write and read operations,
// and the process-wide DHT node. The operations block for as long as the DHT needs (seconds):
// call them from threads of their own, never from a runtime worker. All are thread-safe.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "p2p/dht_handle.h"
#include "p2p/pairing_keys.h"
#include "platform/ip_address.h"

namespace quorvant::p2p {

enum class RecordRole { host, client };

struct Record {
  std::uint64_t ts = 0;                     // Unix ms of writing; also the item's sequence number
  std::vector<platform::SockAddr> addrs;    // candidates of the writer's UDP port, in its order
  std::optional<std::string> relay;         // relay as the user typed it; nullopt: none

  bool operator==(const Record&) const = default;
};

// What the helper's search and the host loop read with.
inline constexpr std::int64_t HELPER_RECORD_MAX_AGE_MS = 86'400'000;
inline constexpr std::int64_t HOST_RECORD_MAX_AGE_MS = (std::int64_t{1} << 61) - 1;

// The role's associated data ("host" or "client").
std::string_view record_label(RecordRole role);

// Compact JSON, keys "ts", "addrs", "relay" in that order ("relay" left out when absent), IPv6 in
// brackets.
std::string record_to_json(const Record& record);
// The strict reader: nullopt for a repeated key, a missing "ts" or "addrs", a wrong type, a "ts"
// that is negative or beyond 64 bits, or one address that does not parse. Unknown keys are
// skipped; "relay" null or missing is none. Depth-limited.
std::optional<Record> record_from_json(std::string_view text);

// 12 random bytes, then ChaCha20-Poly1305 of `text` under `record_key` with the role's label as
// associated data (ciphertext and tag).
DhtBytes seal_record_value(const PairingKeys& keys, RecordRole role, std::string_view text);
// The plaintext of a value, or nullopt when it is shorter than 28 bytes or does not authenticate.
std::optional<std::string> open_record_value(const PairingKeys& keys, RecordRole role, const DhtBytes& value);

// Encrypts the record and puts it under the role's seed with sequence number `ts`, once.
// Error: the handle's text.
std::expected<void, std::string> write_record(DhtHandleBase& handle, const PairingKeys& keys, RecordRole role,
                                              const Record& record);

// The role's record and its sequence number when it passes every check (length, authentication,
// JSON, "ts" equal to the sequence number, age not above `max_age_ms` with a future time passing,
// a non-empty "addrs"); nullopt for any failure, which is never reported.
std::optional<std::pair<Record, std::int64_t>> read_record(DhtHandleBase& handle, const PairingKeys& keys,
                                                           RecordRole role, std::int64_t max_age_ms);

// `given` unchanged; else the process-wide node, created from net_settings() and bootstrapped on
// first use under a process-wide lock (a second caller waits for the first). Errors: "DHT: {}"
// with the system text when the node cannot be created; "Нет связи с DHT (сеть закрывает UDP?)"
// when no node joins its routing table — nothing is kept then, so the next call tries again.
std::expected<DhtHandle, std::string> shared_dht(const DhtHandle& given = nullptr);

// Tests: shuts the process-wide node down (handles to it find nothing from then on) and lets the
// next shared_dht() make a new one, as a new process does.
void forget_shared_dht();

}  // namespace quorvant::p2p
