#include "tweaks/check_status.h"

#include <algorithm>
#include <span>

#include "core/json_members.h"
#include "tweaks/chunk_workers.h"

namespace quorvant::tweaks {
namespace {

// A list of at most this many tweaks costs more in waking helpers than it saves: it is evaluated
// on the calling thread alone.
constexpr size_t SERIAL_UP_TO = 128;
// A longer one is split into this many chunks, claimed one by one by whoever is free: a thread
// that the busy machine runs late, or a machine with fewer cores than threads, leaves no long
// chunk for the others to wait for.
constexpr size_t CHUNKS = 32;

}  // namespace

const char* status_text(TweakStatus status) {
  switch (status) {
    case TweakStatus::On: return "on";
    case TweakStatus::Off: return "off";
    case TweakStatus::Partial: return "partial";
    case TweakStatus::Unknown: break;
  }
  return "unknown";
}

std::unordered_map<std::string, TweakStatus> evaluate_statuses_parallel(const std::vector<Tweak>& tweaks,
                                                                        const SystemState& snapshot) {
  std::unordered_map<std::string, TweakStatus> result;
  size_t n = tweaks.size();
  if (n == 0) return result;
  if (n <= SERIAL_UP_TO) {
    for (auto& [id, status] : evaluate_tweaks(tweaks, snapshot)) result[id] = status;
    return result;
  }
  size_t chunk = (n + CHUNKS - 1) / CHUNKS;
  std::vector<std::vector<std::pair<std::string, TweakStatus>>> parts((n + chunk - 1) / chunk);
  run_chunks(parts.size(), [&](size_t i) {
    size_t begin = i * chunk, end = std::min(n, begin + chunk);
    parts[i] = evaluate_tweaks(std::span(tweaks).subspan(begin, end - begin), snapshot);
  });
  result.reserve(n);
  for (auto& part : parts)
    for (auto& [id, status] : part) result.insert_or_assign(std::move(id), status);
  return result;
}

Json check_status(AppState& state, const std::optional<std::vector<std::string>>& ids) {
  std::vector<Tweak> chosen;
  {
    std::lock_guard lock(state.tweaks.mutex);
    if (!ids) {
      for (const auto& [id, tweak] : state.tweaks.value) chosen.push_back(tweak);
    } else {
      for (const auto& id : *ids)
        if (auto it = state.tweaks.value.find(id); it != state.tweaks.value.end()) chosen.push_back(it->second);
    }
  }
  SystemState snapshot;
  {
    std::lock_guard lock(state.snapshot->mutex);
    snapshot = state.snapshot->value;
  }
  Json reply = Json::object();
  for (const auto& [id, status] : evaluate_statuses_parallel(chosen, snapshot))
    core::append_member(reply, id, status_text(status));
  return reply;
}

}  // namespace quorvant::tweaks
