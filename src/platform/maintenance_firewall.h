// The Windows Firewall rules of remote maintenance, kept through netsh.exe advfirewall. Shared by
// maintenance mode (host and helper side) and the start-up clean-up of the overclocking guard, so
// it sits below both. Each netsh item is one argument; netsh runs without a window.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace quorvant::platform {

// The host side's rule name; all of its rules share it.
inline constexpr const char* HOST_FIREWALL_RULE = "Quorvant maintenance";
// The helper side's rule name.
inline constexpr const char* HELPER_FIREWALL_RULE = "Quorvant maintenance (helper)";
// The machine lock (machine_lock.h) of the running copy whose maintenance mode is on: the host
// rules are that copy's while it holds the lock, and no other copy deletes or replaces them.
inline constexpr const char* HOST_RULES_LOCK = "Quorvant-maintenance";

// The host rules firewall_rules leaves in place; the default, none.
struct HostFirewallRules {
  bool tcp = false;        // the TCP allow rule for `port` and the public-profile TCP block rule
  std::uint16_t port = 0;  // the host's listening port, with `tcp`
  bool udp = false;        // the UDP allow rule
};

// Deletes every rule named HOST_FIREWALL_RULE (outcome ignored), then, with `rules.tcp`, adds the
// TCP allow rule for `rules.port` from the local subnet (private and domain profiles) and, after
// it, the public-profile TCP block rule (outcome ignored); with `rules.udp`, the UDP allow rule
// (any profile); all for this executable. `firewall_rules({})` only deletes. Error: the system's
// text when the executable's path or netsh cannot be had, netsh's trimmed output when it refuses
// an allow rule (nothing further is added then). The caller checks elevation. Thread-safe.
std::expected<void, std::string> firewall_rules(const HostFirewallRules& rules);

// The start-up clean-up: deletes the host rules a copy that ended without its "off" left behind
// (firewall_rules({})), unless a running copy holds HOST_RULES_LOCK, whose rules they are; the
// lock is held while the rules are deleted. The caller checks elevation. Thread-safe.
void remove_left_host_rules();

// When `elevated` (the caller asked the system): deletes the rule HELPER_FIREWALL_RULE and, with `add`, adds it again as
// an inbound UDP allow rule (any profile) for this executable. Every outcome is ignored; without
// elevation nothing runs. Thread-safe.
void ensure_helper_firewall_rule(bool add, bool elevated);

}  // namespace quorvant::platform
