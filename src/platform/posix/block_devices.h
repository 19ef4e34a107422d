// The host's block devices as sysfs describes them, for the stand-in's live disk listing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvant::platform::posix {

struct BlockDevice {
  std::string name;      // "sda", "nvme0n1"
  std::string model;     // trimmed
  std::string serial;    // trimmed
  std::string firmware;  // trimmed
  std::string transport; // "nvme", "sata", "usb", "sas", "scsi", "virtio", "mmc", "md", "" when unknown
  std::optional<bool> rotational;
  std::uint64_t size_bytes = 0;
  bool removable = false;
  std::vector<std::string> dev_numbers;  // "MAJ:MIN" of the disk and of each of its partitions
};

// The disks under <sysfs>/block, by name, without loop, RAM, zram and device-mapper devices.
// Unreadable attributes stay empty. Thread-safe.
std::vector<BlockDevice> list_block_devices(const std::filesystem::path& sysfs);

// "MAJ:MIN" of the file system holding `folder`, or nothing when it cannot be told.
std::optional<std::string> device_number_of(const std::filesystem::path& folder);

}  // namespace quorvant::platform::posix
