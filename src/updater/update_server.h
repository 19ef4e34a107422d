// Access to the product's update server: its base URL, which URLs may be fetched, the client
// configuration, small GETs and the Russian texts of HTTP failures.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/http_agent.h"

namespace quorvant::updater {

// QUORVANT_UPDATE_URL when it is valid UTF-8 and not blank (trimmed, "/" appended when
// missing); else "https://<product domain>/update/".
std::string update_base_url();

// An http URL on this machine's loopback for tests: host exactly 127.0.0.1, localhost or
// [::1], an explicit port and no user info.
bool is_loopback_url(std::string_view url);

// True for "https://" URLs, and for loopback test URLs while the base URL is one too.
bool is_allowed_update_url(std::string_view url);

// The client configuration: 15 s to connect, 30 s for the response head, 40 s overall
// (none when `download`), and for downloads an end to a body that stalls for 60 s.
shell::HttpAgent make_update_agent(bool download);

// GET of a small resource (at most 65,536 bytes); failures come as update_http_error_text.
// The caller checks the URL rule first.
std::expected<std::string, std::string> http_get_text(std::string_view url);

// The updater's message for a failed request.
std::string update_http_error_text(const shell::HttpFailure& failure);

// Adjustments of make_update_agent for tests against loopback servers: a trust anchor for
// the test's own certificate and shorter limits. The program itself never sets them.
struct UpdateAgentOverrides {
  std::string ca_file{};
  std::optional<std::chrono::milliseconds> head_timeout{};
  std::optional<std::chrono::milliseconds> total_timeout{};
  std::optional<std::chrono::milliseconds> stall_timeout{};
};
void set_update_agent_overrides(UpdateAgentOverrides overrides);

}  // namespace quorvant::updater
