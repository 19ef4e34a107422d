// What a run request names, the action and the tweak, and the one place for their refusals.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "tweaks/app_state.h"

namespace quorvant::tweaks {

enum class Action { apply, revert };

// "apply" or "revert", as the page, the journal and the command line write it.
const char* action_name(Action action);

// The action named exactly `text`. Error: "неизвестное действие <text>".
std::expected<Action, std::string> parse_action(std::string_view text);

// The tweak `id` of `tweaks`. Error: "нет твика <id>". Not thread-safe: the caller holds the map's lock.
std::expected<const Tweak*, std::string> find_tweak(const TweakMap& tweaks, const std::string& id);

}  // namespace quorvant::tweaks
