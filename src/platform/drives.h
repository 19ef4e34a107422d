// Drive letters as Windows reports them (GetDriveTypeW, GetDiskFreeSpaceExW). A letter's folder is
// the one host_path maps it to; its type comes from the machine root's drive table (setting
// "drives", see platform/machine_settings.h), and its space from the file system holding that
// folder unless the table overrides it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quorvant::platform {

enum class DriveType { absent, removable, fixed, remote };

// The type of the drive whose root is `root` ("C:\", "c:" or "C:\..." alike: only the letter
// counts); absent for any other text and for a letter the table does not list. Thread-safe.
DriveType drive_type(std::string_view root);

// Bytes free to the calling user and the volume's total bytes.
struct DiskSpace {
  std::uint64_t free_to_caller = 0;
  std::uint64_t total = 0;
};

// The space of the drive whose root is `root`: the table's "freeBytes" and "totalBytes" when it
// gives both, else statvfs of the letter's folder. Error: the system's text (a missing folder, a
// text that is not a drive root). Thread-safe.
std::expected<DiskSpace, std::string> disk_free_space(std::string_view root);

}  // namespace quorvant::platform
