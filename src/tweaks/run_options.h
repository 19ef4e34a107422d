// The user's option choices as the environment variables a tweak script reads (OPT_<NAME>).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvant::tweaks {

// Option key -> value, handed to the tweak's script.
using RunOptions = std::map<std::string, std::string>;

// ASCII letters upper-cased, ASCII digits kept, every other character "_" ("power-plan" -> "POWER_PLAN").
std::string option_env_name(std::string_view key);

// Keeps Unicode letters and numbers and ",-._"; drops everything else ("1, 2 & 3" -> "1,23").
std::string option_env_value(std::string_view value);

// One "OPT_<name>" = value pair per entry, none skipped.
std::vector<std::pair<std::string, std::string>> option_variables(const std::map<std::string, std::string>& opts);

}  // namespace quorvant::tweaks
