/*
 * Reads the display class key from the registry and picks out the AMD and Intel adapters.
 * display_class_entries gathers the raw pairs and amd_intel_adapters filters them without touching
 * the registry, so the filter can run on made-up entries. A failure to read gives fewer or no
 * entries, not an error.
 */
#include "hardware/display_adapters.h"

#include <set>

#include "core/text.h"
#include "platform/registry.h"

namespace quorvant::hardware {
namespace {

constexpr const char* DISPLAY_CLASS = "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-08002be10318}";

// A text value up to its terminator; empty when it is absent or not text.
std::string text_value(const platform::RegKey& key, std::string_view name) {
  auto v = key.value(name);
  if (!v || (v->type != platform::REG_TYPE_SZ && v->type != platform::REG_TYPE_EXPAND_SZ)) return {};
  std::string text = core::decode_utf16le_lossy(v->data);
  // Registry text may carry its terminator, and a std::string would keep it and whatever follows.
  if (size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  return text;
}

}  // namespace

std::vector<ListedAdapter> amd_intel_adapters(const std::vector<DisplayClassEntry>& entries) {
  std::vector<ListedAdapter> out;
  std::set<std::string> seen;
  for (const auto& e : entries) {
    std::string id = core::ascii_lower(e.matching_device_id);
    std::string vendor;
    // The id is lowercased first, so "PCI\VEN_1002&DEV_1234" matches ven_1002 and becomes amd.
    if (id.find("ven_1002") != std::string::npos)
      vendor = "amd";
    else if (id.find("ven_8086") != std::string::npos)
      vendor = "intel";
    else
      continue;
    // The empty test comes first, so blank descriptions stay out of the set; two identical cards
    // give one entry.
    if (e.driver_desc.empty() || !seen.insert(e.driver_desc).second) continue;
    out.push_back({vendor, e.driver_desc});
  }
  return out;
}

std::vector<DisplayClassEntry> display_class_entries() {
  auto cls = platform::reg_open(platform::RegRoot::local_machine, DISPLAY_CLASS);
  if (!cls) return {};
  auto names = cls->subkeys();
  if (!names) return {};
  std::vector<DisplayClassEntry> out;
  for (const auto& name : *names) {
    auto sub = platform::reg_open(platform::RegRoot::local_machine, std::string(DISPLAY_CLASS) + "\\" + name);
    if (!sub) continue;
    out.push_back({text_value(*sub, "DriverDesc"), text_value(*sub, "MatchingDeviceId")});
  }
  return out;
}

const char* adapter_note(const std::string& vendor) {
  // Any vendor other than "amd" gets the Intel text.
  if (vendor == "amd") return "Разгон AMD (ADLX) — в разработке: не проверен ни на одной карте, поэтому выключен.";
  return "Для видеокарт Intel разгон недоступен.";
}

}  // namespace quorvant::hardware
