// AMD and Intel display adapters, found in the registry's display adapter class; they are
// listed in the overclocking view but cannot be tuned.
#pragma once

#include <string>
#include <vector>

namespace quorvant::hardware {

// One instance of the display class key: its "DriverDesc" and "MatchingDeviceId" (empty when absent).
struct DisplayClassEntry {
  std::string driver_desc;
  std::string matching_device_id;
};

struct ListedAdapter {
  std::string vendor;  // "amd" or "intel"
  std::string name;    // DriverDesc
};

// AMD (ven_1002) and Intel (ven_8086) adapters in order, without empty or repeated descriptions.
std::vector<ListedAdapter> amd_intel_adapters(const std::vector<DisplayClassEntry>& entries);

// The subkeys of HKLM\SYSTEM\CurrentControlSet\Control\Class\{4d36e968-...} in registry order;
// nothing when the key cannot be opened.
std::vector<DisplayClassEntry> display_class_entries();

// The note shown beside an adapter of `vendor` that cannot be tuned.
const char* adapter_note(const std::string& vendor);

}  // namespace quorvant::hardware
