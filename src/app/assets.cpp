/*
 * Finds an asset by exact path with a binary search, so the table must stay sorted by path in
 * ascending order.
 */
#include "app/assets.h"

#include <algorithm>

namespace quorvant::app {

std::optional<Asset> find_asset(std::span<const Asset> assets, std::string_view path) {
  auto it = std::lower_bound(assets.begin(), assets.end(), path,
                             [](const Asset& asset, std::string_view p) { return asset.path < p; });
  if (it == assets.end() || it->path != path) return std::nullopt;
  return *it;
}

}  // namespace quorvant::app
