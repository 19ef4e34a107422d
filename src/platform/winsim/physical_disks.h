// The machine's physical disks: the machine root's "disks.json", or, when it has none, the host's
// own disks from sysfs. One document feeds the storage query of the stand-in PowerShell and the
// device side of platform/device_io.h.
//
// disks.json: {"disks": [entry, ...]}. An entry:
//   "number" (the disk number), "model", "serial", "firmware", "bus" ("NVMe", "SATA", "USB", ...),
//   "media" ("SSD", "HDD", "Unspecified"), "size" (bytes), "health" ("Healthy", "Warning", ...;
//   when missing, a "node" device is judged from its SMART data, see device_health.h),
//   "friendlyName" (the name Windows shows; "model" when missing), "letters" ("C: D:"), "reliability" (null, or {"temp", "tempMax", "hours", "wear", "cycles"},
//   each may be null), "removable", "system", "boot" (for the USB writer's view of the same disks),
//   "device": {"nvme": hex of a 512-byte SMART / Health Information page, "offset": the protocol
//   data offset the answer carries (40 when missing)} or {"ata": hex of a 512-byte SMART data
//   block} or {"node": a Linux device node read through the kernel}; "fault": "open" (the disk
//   cannot be opened) or "control" (every control request fails). The USB writer stand-in adds
//   "layout" ({"style": "MBR", "partitions": [{"active", "fileSystem", "size"}]}) and "bootCode".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/json.h"

namespace quorvant::platform {

inline constexpr std::string_view DISKS_DOCUMENT = "disks.json";

// The document of a fresh machine: a system NVMe disk, a 14.9 GiB USB stick (E:), a 4 GiB stick
// (F:) and a USB hard disk in an enclosure, which is not a removable medium.
Json default_disk_document();

// Whether the machine root holds disks.json.
bool has_disk_document();

// The entries of disks.json in the order of their numbers, or without the document the live
// listing. Thread-safe.
Json physical_disks();

// The entry of disk `number`, or nothing.
std::optional<Json> physical_disk(std::uint32_t number);

// The host's disks from <sysfs>/block (the machine's "sysfsRoot", else /sys) as entries: numbered
// in name order, no health text (judged from the device), no reliability counter, letters of the drive table whose folders
// lie on the disk, the device side the disk's /dev node. Loop, RAM and device-mapper devices are
// left out.
Json live_physical_disks();

// Marks one handle of the machine's disks open: the empty file "disk-handles/<pid>-<n>" under the
// machine root, so that a test sees from outside whether a process left one open. A file per
// handle, not a count in disks.json: every disk report opens and closes handles, and rewriting the
// document for each took a tenth of a command-line start. Returns the mark ("" when it cannot be made).
std::string add_handle_mark();

// Removes a mark of add_handle_mark; nothing for "".
void remove_handle_mark(const std::string& mark);

// Handles marked open now, for tests.
std::int64_t open_handle_count();

}  // namespace quorvant::platform
