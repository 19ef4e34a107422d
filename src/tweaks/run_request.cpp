/*
 * Maps action names to Action values and back and finds tweaks by id, answering an unknown name or
 * id with an error text.
 */
#include "tweaks/run_request.h"

namespace quorvant::tweaks {

const char* action_name(Action action) { return action == Action::revert ? "revert" : "apply"; }

std::expected<Action, std::string> parse_action(std::string_view text) {
  if (text == "apply") return Action::apply;
  if (text == "revert") return Action::revert;
  return std::unexpected("неизвестное действие " + std::string(text));
}

// The pointer leads into the map itself, so it lasts only as long as that entry.
std::expected<const Tweak*, std::string> find_tweak(const TweakMap& tweaks, const std::string& id) {
  auto it = tweaks.find(id);
  if (it == tweaks.end()) return std::unexpected("нет твика " + id);
  return &it->second;
}

}  // namespace quorvant::tweaks
