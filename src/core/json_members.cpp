#include "core/json_members.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace quorvant::core {
namespace {

// Objects this large find repeated keys through a set instead of a scan.
constexpr size_t KEY_SET_FROM = 16;

}  // namespace

void append_member(Json& object, std::string key, Json value) {
  object.get_ref<Json::object_t&>().emplace_back(std::move(key), std::move(value));
}

bool repeats_member(const Json::object_t& members, std::unordered_set<std::string>& keys, const std::string& key) {
  if (members.size() < KEY_SET_FROM)
    return std::any_of(members.begin(), members.end(), [&](const auto& member) { return member.first == key; });
  if (keys.empty())
    for (const auto& member : members) keys.insert(member.first);
  return !keys.insert(key).second;
}

void drop_repeated_members(Json::object_t& object, RepeatPlace place) {
  // By place, as a vector: the object's own operator[] looks a key up.
  Json::object_t::Container& members = object;
  std::unordered_map<std::string_view, size_t> last;  // each key's last occurrence
  last.reserve(members.size());
  for (size_t i = 0; i < members.size(); ++i) last[members[i].first] = i;
  if (last.size() == members.size()) return;
  Json::object_t::Container kept;
  kept.reserve(last.size());
  for (size_t i = 0; i < members.size(); ++i) {
    auto it = last.find(members[i].first);
    if (it == last.end() || (place == RepeatPlace::last && it->second != i)) continue;
    kept.emplace_back(members[i].first, std::move(members[it->second].second));
    last.erase(it);  // placed: its other occurrences are skipped
  }
  members = std::move(kept);
}

}  // namespace quorvant::core
