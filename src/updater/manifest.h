// The signed update manifest: channels, its records, signature verification, the version
// ordering of the whole updater and the UpdateInfo summary the page receives.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_fwd.h"

namespace quorvant::updater {

// "stable" or "beta" exactly; else "Неизвестный канал обновлений".
std::expected<void, std::string> parse_update_channel(std::string_view channel);

struct Asset {
  std::string url;
  std::string sha256;  // 64 hexadecimal digits, either case
  std::uint64_t size = 0;
};

struct Manifest {
  std::string product;
  std::string channel;
  std::string version;
  std::string date;
  Asset setup;
  Asset portable;
  std::string notes;         // URL of the release notes
  std::string download_page;  // URL of the web download page ("downloadPage")
  std::vector<std::string> revoked;
};

// Reads a manifest body: every field optional, unknown keys ignored, a duplicate key or a
// value of the wrong type fails with the reader's text (with line and column).
std::expected<Manifest, std::string> parse_manifest(std::string_view body);

// Checks the detached signature (trimmed canonical Base64 of 64 bytes, Ed25519 over the exact
// body with UPDATE_VERIFY_KEY), then reads the body and requires product "Quorvant" (any
// ASCII case) and a version. The channel is the caller's to check.
std::expected<Manifest, std::string> verify_manifest(std::string_view body, std::string_view signature);

// The sign of a - b: pieces split at ".", "-" and "+", each valued by its leading digits
// (0 when none or too large for 64 bits), the shorter list padded with zeros.
int compare_versions(std::string_view a, std::string_view b);

// The page's summary: {"channel","version","current","cmp","date","size","notes",
// "downloadPage","checked"} in this order.
Json build_update_info(const Manifest& manifest, std::string_view checked);

}  // namespace quorvant::updater
