// Tweaks of the starter catalog whose revert is not the mirror of their apply, and why.
#pragma once

#include <map>
#include <set>
#include <string_view>

namespace quorvant::tweaks::testing {

// Their revert brings back a Windows default under which the tweak counts as applied.
inline const std::map<std::string_view, std::string_view> REVERT_KEEPS_ON = {
    {"game-mode-on", "the Windows default is Game Mode on"},
};

// No revert on purpose, besides app removals: undoing them would lower security.
inline const std::set<std::string_view> NO_REVERT = {"smb1-off", "internet-explorer-remove"};

}  // namespace quorvant::tweaks::testing
