/*
 * Lists the fixed drives with their space, turns that list into JSON, and tests whether a given
 * text names a drive on it.
 */
#include "perf/fixed_drives.h"

#include "core/json.h"
#include "platform/drives.h"

namespace quorvant::perf {
namespace {

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::vector<FixedDrive> list_fixed_drives() {
  std::vector<FixedDrive> drives;
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    std::string root = std::string(1, letter) + ":\\";
    if (platform::drive_type(root) != platform::DriveType::fixed) continue;
    auto space = platform::disk_free_space(root);
    if (!space) continue;
    // Decimal gigabytes: 500,000,000,000 bytes show as 500, not as the 465.7 that binary units
    // would give.
    drives.push_back({std::string(1, letter) + ":", static_cast<double>(space->free_to_caller) / 1e9,
                      static_cast<double>(space->total) / 1e9});
  }
  return drives;
}

Json fixed_drives_json(const std::vector<FixedDrive>& drives) {
  Json list = Json::array();
  for (const FixedDrive& drive : drives) {
    Json item = Json::object();
    item["letter"] = drive.letter;
    item["freeGb"] = core::finite_or_null(drive.free_gb);
    item["totalGb"] = core::finite_or_null(drive.total_gb);
    list.push_back(std::move(item));
  }
  return list;
}

// Against a list from list_fixed_drives, an accepted text is exactly a letter and a colon;
// disk_mark_body relies on this when it appends the scratch file's name to it.
bool is_listed_drive(std::string_view drive, const std::vector<FixedDrive>& drives) {
  for (const FixedDrive& fixed : drives) {
    if (fixed.letter.size() != drive.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < drive.size() && same; ++i) same = ascii_upper(drive[i]) == ascii_upper(fixed.letter[i]);
    if (same) return true;
  }
  return false;
}

}  // namespace quorvant::perf
