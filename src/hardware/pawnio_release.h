// Where the fan driver's setup program comes from, and which release asset is taken from the
// release service's answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quorvant::hardware {

// The release service of one run: the build's settings in the program, a loopback service in tests.
struct PawnioSource {
  std::string publisher;  // account name; also the organisation the signer must name
  std::string api_host;   // "host" or "host:port", reached over https
  std::string web_host;   // the download area's host, "host" or "host:port"
  std::string ca_file;    // trust anchors (PEM) in place of the system's; empty: the system's
  std::chrono::milliseconds request_limit{180000};  // one request, body included
  std::chrono::milliseconds connect_limit{15000};
  size_t body_limit = 64u << 20;  // bytes, for each answer of the service; refused while it arrives
};

// The build's settings with the system's trust store (pawnio_shipped.cpp). No failure.
PawnioSource shipped_pawnio_source();

// "https://<api host>/repos/<publisher>/PawnIO.Setup/releases/latest".
std::string pawnio_release_url(const PawnioSource& source);

struct PawnioRelease {
  std::string tag;        // "tag_name" when it is text, else empty
  std::string setup_url;  // the chosen asset's address as the URL parser writes it back
};

// Reads the release answer (depth-limited, duplicate keys refused). Errors: the JSON reader's
// message for text that is not JSON; "В выпуске PawnIO нет установщика" when the first asset
// named "PawnIO_setup.exe" (ASCII letters in any case) is missing or its address lies outside
// the download area (no later asset is tried). Thread-safe.
std::expected<PawnioRelease, std::string> choose_pawnio_release(std::string_view body, const PawnioSource& source);

// The address, written back by the URL parser, when it is https on the web host (its port
// included) without user information and its path, dot segments removed, lies under
// "/<publisher>/PawnIO.Setup/releases/download/" and holds no encoded dot; else nothing.
std::optional<std::string> pawnio_download_address(std::string_view url, const PawnioSource& source);

}  // namespace quorvant::hardware
