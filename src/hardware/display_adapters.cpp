#include "hardware/display_adapters.h"

#include <set>

#include "core/text.h"

namespace quorvant::hardware {

std::vector<ListedAdapter> amd_intel_adapters(const std::vector<DisplayClassEntry>& entries) {
  std::vector<ListedAdapter> out;
  std::set<std::string> seen;
  for (const auto& e : entries) {
    std::string id = core::ascii_lower(e.matching_device_id);
    std::string vendor;
    if (id.find("ven_1002") != std::string::npos)
      vendor = "amd";
    else if (id.find("ven_8086") != std::string::npos)
      vendor = "intel";
    else
      continue;
    if (e.driver_desc.empty() || !seen.insert(e.driver_desc).second) continue;
    out.push_back({vendor, e.driver_desc});
  }
  return out;
}

std::vector<DisplayClassEntry> display_class_entries() { return {}; }

const char* adapter_note(const std::string& vendor) {
  if (vendor == "amd") return "Разгон AMD (ADLX) — в разработке: не проверен ни на одной карте, поэтому выключен.";
  return "Для видеокарт Intel разгон недоступен.";
}

}  // namespace quorvant::hardware
