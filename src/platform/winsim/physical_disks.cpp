/*
 * Answers which disks the machine has, either from disks.json under the machine root or, without
 * that file, from the host's block devices. physical_disks makes that choice afresh on each call
 * and physical_disk searches its result, so both sources must give entries of the same form.
 * Independently of the listing, the handle functions keep one empty file per open handle in a
 * shared folder. Open handles are thus counted across processes, and the only state in memory is a
 * counter for the file names.
 */
#include "platform/winsim/physical_disks.h"

#include <algorithm>
#include <atomic>

#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/machine_settings.h"
#include "platform/posix/block_devices.h"
#include "platform/process.h"
#include "platform/winsim/machine_document.h"

namespace fs = std::filesystem;

namespace quorvant::platform {
namespace {

constexpr std::string_view HANDLE_MARKS = "disk-handles";

Json empty_document() { return Json{{"disks", Json::array()}}; }

std::string bus_of(const std::string& transport) {
  // The match is exact and case-sensitive: nvme gives NVMe, while a transport not listed here, or
  // an empty one, gives Unknown.
  static const std::pair<std::string_view, std::string_view> BUSES[] = {
      {"nvme", "NVMe"}, {"sata", "SATA"}, {"usb", "USB"},     {"sas", "SAS"},
      {"scsi", "SCSI"}, {"virtio", "Virtual"}, {"mmc", "SD"}, {"md", "RAID"},
  };
  for (const auto& [from, to] : BUSES)
    if (from == transport) return std::string(to);
  return "Unknown";
}

// The letters of the drive table whose folders lie on a file system of `numbers`, "C: D:".
std::string letters_on(const std::vector<std::string>& numbers, const std::map<std::string, MachineDrive>& drives) {
  std::vector<std::string> found;
  for (const auto& [letter, entry] : drives) {
    // Only one-character keys of drives that are present are looked up. A folder for which no
    // device number is found is passed over as well.
    if (letter.size() != 1 || entry.type == DriveType::absent) continue;
    auto number = posix::device_number_of(host_path(letter + ":\\"));
    if (number && std::find(numbers.begin(), numbers.end(), *number) != numbers.end()) found.push_back(letter + ":");
  }
  std::sort(found.begin(), found.end());
  std::string letters;
  for (const std::string& l : found) letters += (letters.empty() ? "" : " ") + l;
  return letters;
}

}  // namespace

Json default_disk_document() {
  auto disk = [](std::uint32_t number, std::string name, std::string bus, std::string media, std::uint64_t size,
                 std::string letters, bool removable, bool system) {
    return Json{{"number", number},   {"model", name},         {"friendlyName", name}, {"serial", "QV" + std::to_string(7310 + number)},
                {"firmware", "1.0"},  {"bus", bus},            {"media", media},       {"size", size},
                {"health", "Healthy"}, {"letters", letters},   {"reliability", nullptr}, {"removable", removable},
                {"system", system},   {"boot", system}};
  };
  Json disks = Json::array({disk(0, "QV NVMe SSD 512GB", "NVMe", "SSD", 512110190592ULL, "C:", false, true),
                            disk(1, " USB Flash Disk ", "USB", "Unspecified", 16008609792ULL, "E:", true, false),
                            disk(2, "USB Flash Disk 4GB", "USB", "Unspecified", 4294967296ULL, "F:", true, false),
                            disk(3, "External USB HDD", "USB", "HDD", 1000204886016ULL, "", false, false)});
  return Json{{"disks", disks}};
}

bool has_disk_document() {
  // With the error code, a root that cannot be examined counts as having no document instead of
  // throwing, and physical_disks then lists the host's disks.
  std::error_code ec;
  return fs::exists(machine_root() / std::string(DISKS_DOCUMENT), ec);
}

Json physical_disks() {
  if (!has_disk_document()) return live_physical_disks();
  Json doc = read_machine_document(DISKS_DOCUMENT, empty_document);
  Json disks = doc.contains("disks") && doc["disks"].is_array() ? doc["disks"] : Json::array();
  // Entries without a number sort as 0. The stable sort keeps equal numbers in document order, so
  // of two entries with the same number physical_disk returns the earlier.
  std::stable_sort(disks.begin(), disks.end(), [](const Json& a, const Json& b) {
    return a.value("number", std::uint64_t{0}) < b.value("number", std::uint64_t{0});
  });
  return disks;
}

std::optional<Json> physical_disk(std::uint32_t number) {
  // A negative or textual number does not match. The comparison is in 64 bits, so 4294967296 in
  // the document is not cut down to disk 0.
  for (const Json& disk : physical_disks())
    if (disk.is_object() && disk.contains("number") && disk["number"].is_number_unsigned() &&
        disk["number"].get<std::uint64_t>() == number)
      return disk;
  return std::nullopt;
}

Json live_physical_disks() {
  auto settings = machine_settings();
  Json out = Json::array();
  std::uint32_t number = 0;
  // Numbers follow the list order from 0. A device whose rotational flag is unknown gets
  // Unspecified; true gives HDD and false SSD.
  for (const posix::BlockDevice& d : posix::list_block_devices(sysfs_root())) {
    out.push_back({{"number", number++},
                   {"model", d.model},
                   {"serial", d.serial},
                   {"firmware", d.firmware},
                   {"bus", bus_of(d.transport)},
                   {"media", !d.rotational ? "Unspecified" : *d.rotational ? "HDD" : "SSD"},
                   {"size", d.size_bytes},
                   {"letters", letters_on(d.dev_numbers, settings->drives)},
                   {"reliability", nullptr},
                   {"removable", d.removable},
                   {"system", false},
                   {"boot", false},
                   {"device", {{"node", "/dev/" + d.name}}}});
  }
  return out;
}

std::string add_handle_mark() {
  static std::atomic<std::uint64_t> next{0};
  const fs::path folder = machine_root() / HANDLE_MARKS;
  // The process id separates processes and the counter separates handles and threads within one,
  // for example 4711-0 and then 4711-1.
  const std::string mark = (folder / (std::to_string(current_pid()) + "-" + std::to_string(next++))).string();
  if (write_file(mark, "")) return mark;
  // The machine's first mark makes the folder.
  if (create_directories(folder.string()) && write_file(mark, "")) return mark;
  return "";
}

void remove_handle_mark(const std::string& mark) {
  if (!mark.empty()) (void)remove_file(mark);
}

std::int64_t open_handle_count() {
  // Every entry in the folder counts, whichever process made it. A folder that cannot be listed,
  // as before the first mark, gives 0.
  auto marks = list_directory((machine_root() / HANDLE_MARKS).string());
  return marks ? static_cast<std::int64_t>(marks->size()) : 0;
}

}  // namespace quorvant::platform
