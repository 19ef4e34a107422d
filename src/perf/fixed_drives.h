// The machine's local fixed drives, as the disk test and the stress test offer them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json_fwd.h"

namespace quorvant::perf {

// One local fixed drive (FixedDrive).
struct FixedDrive {
  std::string letter;   // "C:": upper case, a colon, no backslash
  double free_gb = 0;   // bytes free to the caller / 1e9
  double total_gb = 0;  // the volume's bytes / 1e9
};

// C: to Z: in order (A: and B: are never examined): each fixed drive whose free space can be
// read. Never fails. Thread-safe.
std::vector<FixedDrive> list_fixed_drives();

// [{"letter", "freeGb", "totalGb"}, ...]; a figure that is not finite is null.
Json fixed_drives_json(const std::vector<FixedDrive>& drives);

// Whether `drive` names one of `drives`: the same length and equal ignoring ASCII case
// ("c:" is C:; "C", "C:\" are not).
bool is_listed_drive(std::string_view drive, const std::vector<FixedDrive>& drives);

}  // namespace quorvant::perf
