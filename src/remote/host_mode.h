// Maintenance mode: turning it on (firewall rules, the LAN listener, a fresh pairing code and its
// keys, the internet mode) and off, and ending the current session. The host lock is held for
// the whole of a start (netsh runs, the key derivation and the internet set-up included), the
// whole of a stop and a kick; the status (host_info.h) waits on it too.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "p2p/dht_handle.h"
#include "p2p/host_internet.h"
#include "remote/host_info.h"
#include "remote/host_shared.h"
#include "remote/owner_bridge.h"

namespace quorvant::remote {

inline constexpr std::uint16_t HOST_PORT = 47615;  // TCP for the LAN listener, UDP for the internet mode
inline constexpr size_t PAIRING_CODE_LENGTH = 16;
// The refusal of "on" while another running copy's mode is on: one copy holds the mode and its
// firewall rules at a time.
inline constexpr const char* MODE_HELD_ELSEWHERE =
    "Режим обслуживания включён в другой запущенной копии Quorvant — выключи его там, чтобы включить здесь";
inline constexpr const char* NO_ADMIN_NOTE =
    "Без прав администратора правило брандмауэра не добавлено — другие ПК могут не достучаться.";

// How later starts measure time and wait; tests shorten them. The defaults are the product's.
struct HostModeOptions {
  std::shared_ptr<platform::Clock> clock = platform::system_clock();
  HostTiming timing;
  std::chrono::nanoseconds throttle_pause = std::chrono::seconds(30);
  p2p::RateBound handshake_starts;  // over all sources together
  // The clock of that bound: real time, whatever `clock` is, as it bounds real work; a test that
  // needs many tries gives it the clock it moves.
  std::shared_ptr<platform::Clock> starts_clock = platform::system_clock();
  BridgeTiming bridge;
  p2p::DhtHandle dht;                // the host loop's DHT client; none: the process-wide node
  p2p::HostTimings internet_timings; // the host loop's periods
};
// Replaces the options of later starts; a running mode keeps its own. Thread-safe.
void set_host_mode_options(HostModeOptions options);

// service_host_start after the edition guard. The login check first (its text is the error);
// a blank `relay` is none. When the mode is on already, its status unchanged. Otherwise: the
// machine's claim on the mode (platform::HOST_RULES_LOCK, held until the mode is off;
// MODE_HELD_ELSEWHERE when another running copy still holds it after 2 s), the firewall rules
// when elevated, the LAN listener on TCP HOST_PORT (else a port the system picks;
// "Порт не открылся: {}" when neither binds), the code and its keys, the internet mode on UDP
// HOST_PORT (its failure only logged), the log line, the listener thread; then the status.
// Blocks for seconds (netsh, Argon2id). Thread-safe.
std::expected<HostInfo, std::string> host_start(std::string_view login, std::string_view password,
                                                const std::optional<std::string>& relay);

// Turns the mode off (nothing when it is off, whatever another copy runs): stops the listener,
// the session and the internet mode (its endpoint closed with code 0 and "off"), deletes the
// firewall rules when they were added without error, logs "Режим обслуживания выключен", then
// lets the machine's claim on the mode go. Does not wait for the host loop's
// last publication. Thread-safe.
void host_stop();

// host_stop, then up to `wait` for the host loop to finish its stop phase (the record without
// addresses, the mapping's deletion). The exit step. Thread-safe.
void host_stop_for_exit(std::chrono::milliseconds wait = std::chrono::seconds(5));

// Asks the running session to end with "Владелец ПК отключил сеанс"; nothing when the mode is
// off. Thread-safe.
void host_kick();

}  // namespace quorvant::remote
