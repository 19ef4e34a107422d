// Settings profiles that the page composes, saved as files in the user's Documents folder for
// the page and the command-line mode to read back.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace quorvant::tweaks {

// "Quorvant-%Y-%m-%d_%H-%M" of `now` in local time, then ".json"; the `copy`-th file of one
// minute (from 2 on) gets "-<copy>" before ".json".
std::string profile_file_name(std::chrono::system_clock::time_point now, int copy = 1);

// Writes `content` unchanged as a new profile file in the Documents folder (which is not
// created) and returns its path. A name taken already, by a profile saved earlier in the same
// minute, is never replaced: the next free counter is used. Error: the system's text.
std::expected<std::string, std::string> save_profile(std::string_view content,
                                                     std::chrono::system_clock::time_point now);

}  // namespace quorvant::tweaks
