// The peer transport's own plain-text log, p2p.log in the data directory, and the text forms its
// lines use. Every function is thread-safe; concurrent lines stay whole (one append each).
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/ip_address.h"

namespace quorvant::p2p {

using platform::SockAddr;

// Appends "<local time with milliseconds> <text>\n" to p2p.log, first moving a file above
// 1 MiB to p2p.old.log. Never fails: every error is swallowed and the line is lost.
void p2p_log(std::string_view text);

// The full path of p2p.log, named in the helper's final error message.
std::string p2p_log_path();

// "192.0.2.1:47615", "[2001:db8::1]:47615", "[fe80::1%2]:9".
std::string log_address(const SockAddr& address);
// "[a, b]"; "[]" when empty.
std::string log_addresses(std::span<const SockAddr> addresses);
// "2.25s", "1.5µs", "999ns", "0ns": the largest unit not above the value, up to nine fraction
// digits without trailing zeros. Negative values get a leading minus.
std::string log_duration(std::chrono::nanoseconds duration);
// "true" / "false".
std::string log_flag(bool flag);
// None, or Some("…") with \" \\ \n \r \t and other control characters as \u00XX.
std::string log_optional(const std::optional<std::string>& text);

}  // namespace quorvant::p2p
