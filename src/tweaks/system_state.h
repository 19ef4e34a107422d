// The system-state snapshot that checks of scheduled tasks, app packages, optional features and
// capabilities are decided against. Each list is absent until it has been gathered once.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quorvant::tweaks {

struct SystemState {
  std::optional<std::unordered_map<std::string, bool>> tasks;      // lower-cased task path -> enabled
  std::optional<std::unordered_set<std::string>> appx;             // lower-cased package names
  std::optional<std::unordered_map<std::string, bool>> features;   // lower-cased feature name -> enabled
  std::optional<std::vector<std::pair<std::string, bool>>> capabilities;  // lower-cased name, installed
};

}  // namespace quorvant::tweaks
