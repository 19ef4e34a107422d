// oc_guard.json: the soft-overclock search's note, written before a step's clocks change, that a
// step is under test; the start-up guard reads it after a crash or a reboot.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quorvant::hardware {

inline constexpr const char* OC_GUARD_FILE = "oc_guard.json";

struct OcGuard {
  bool testing = true;
  std::uint64_t boot = 0;  // boot time in seconds since 1970 when the step started
  std::string step;        // "core +45/+0 МГц"
};

// "<phase> <core with sign>/<mem with sign> МГц"; the sign is "+" for 0 too.
std::string guard_step_text(std::string_view phase, std::int32_t core, std::int32_t mem);

// Writes the record (pretty, keys testing, boot, step) to oc_guard.json of the data directory
// through a flushed temporary sibling, creating the directory first. Error: the system's text.
std::expected<void, std::string> write_oc_guard_file(const OcGuard& guard);

// Reads oc_guard.json: an object (or an array of the three values in order) with all three keys,
// only whitespace around it. Error: the reading's or the reader's message.
std::expected<OcGuard, std::string> read_oc_guard_file();

// Deletes oc_guard.json; a failure is ignored.
void remove_oc_guard_file();

// Whether the machine has started anew since a record stamped with boot time `recorded_boot`:
// the two differ by 121 s or more either way.
bool rebooted_since(std::uint64_t recorded_boot);

}  // namespace quorvant::hardware
