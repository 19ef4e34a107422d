// The tweak engine's shared state: the snapshot, the lock that serialises tweak runs, the loaded
// catalog and the run counter. One per process; commands reach it through app_state().
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/locked.h"
#include "tweaks/catalog.h"
#include "tweaks/system_state.h"

namespace quorvant::tweaks {

using core::Locked;

using TweakMap = std::unordered_map<std::string, Tweak>;

struct AppState {
  // `snapshot` and `tweaks` are separate locks, taken one after the other and only to copy, swap or
  // merge, never both at once. A run holds `run_lock` and takes `snapshot` inside it, never the
  // other way round.
  std::shared_ptr<Locked<SystemState>> snapshot = std::make_shared<Locked<SystemState>>();
  std::shared_ptr<std::mutex> run_lock = std::make_shared<std::mutex>();
  Locked<TweakMap> tweaks;  // replaced whole by every successful load_catalog
  std::atomic<std::uint64_t> run_counter{0};
};

// The process's state, created on first use.
AppState& app_state();

}  // namespace quorvant::tweaks
