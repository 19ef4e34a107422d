// One HTTP GET on libcurl with the limits its caller sets: connect, response head, whole request,
// stalled body. The updater uses it through updater/update_server.h; other downloads use it directly.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvant::shell {

struct HttpAgent {
  std::chrono::milliseconds connect_timeout{15000};
  // From the moment the request is sent until the final response head has arrived.
  std::chrono::milliseconds head_timeout{30000};
  // The whole request, body included; none for downloads.
  std::optional<std::chrono::milliseconds> total_timeout;
  // No body byte for this long, once the head has arrived, ends the transfer.
  std::optional<std::chrono::milliseconds> stall_timeout;
  std::string user_agent;
  // Extra trust anchors (a PEM file) used instead of the system's trusted roots; empty: the system's.
  std::string ca_file;
};

struct HttpFailure {
  enum class Kind {
    status,     // a final status outside 2xx; `status` holds it
    timeout,    // one of the time limits ran out
    transport,  // anything else the client reports; `text` is its description
    sink,       // the body receiver refused; `text` is its message
  };
  Kind kind;
  long status = 0;
  std::string text;
  bool body_started = false;  // a 2xx head had arrived before the failure
};

// Receives each piece of a 2xx response body in order; an error text stops the transfer.
using BodySink = std::function<std::expected<void, std::string>(std::string_view piece)>;

// Sends GET `url` and streams the body of a 2xx answer into `sink`. Redirects are followed to
// https only; proxies come from the environment (http_proxy, https_proxy, no_proxy).
std::expected<void, HttpFailure> http_get(const HttpAgent& agent, std::string_view url, const BodySink& sink);

}  // namespace quorvant::shell
