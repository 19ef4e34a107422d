// The cache of the last verified manifest (update.json) and the update check behind
// update_check and the command-line mode.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_fwd.h"
#include "core/rfc3339.h"
#include "updater/manifest.h"

namespace quorvant::updater {

struct CachedManifest {
  Manifest manifest;
  std::string checked;  // when it was fetched, RFC 3339
};

// update.json in the data directory.
std::string update_cache_path();

// The cached manifest, verified again; with `channel`, a cache of another channel counts as
// absent. Never an error: anything wrong with the file means no cache.
std::optional<CachedManifest> read_update_cache(std::optional<std::string_view> channel);

// The UpdateInfo for `channel`: from a cache younger than 20 hours unless `force`, else
// fetched, verified and cached (a failed cache write is ignored). Blocks on the network.
std::expected<Json, std::string> check_update(std::string_view channel, bool force);

// The same at the time `now` (tests move the clock).
std::expected<Json, std::string> check_update(std::string_view channel, bool force, core::SystemTimeNs now);

}  // namespace quorvant::updater
