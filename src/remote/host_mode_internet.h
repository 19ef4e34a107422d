// Starting the internet half of maintenance mode: the shared UDP socket, the QUIC endpoint in the
// server role, the accept loop and the host loop. Used by host_mode only.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "p2p/pairing_keys.h"
#include "remote/host_mode.h"
#include "remote/host_state.h"

namespace quorvant::remote {

// Opens UDP HOST_PORT (else a port the system picks) with the keys' room id, sets up the server
// endpoint, starts quic_accept with a handler that admits each stream into `host`, and the host
// loop with the relay text, the DHT client and timings of `options` and the test flag off. Error: "UDP-порт не
// открылся: {}" with the system's text, or the endpoint's own text; nothing keeps running then.
std::expected<HostInternet, std::string> start_host_internet(const std::shared_ptr<HostShared>& host,
                                                             const p2p::PairingKeys& keys,
                                                             const std::optional<std::string>& relay,
                                                             const HostModeOptions& options);

}  // namespace quorvant::remote
