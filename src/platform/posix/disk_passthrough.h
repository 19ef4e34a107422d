// Health data of real Linux disks, read through the kernel's pass-through interfaces: the NVMe
// Get Log Page admin command and ATA SMART READ DATA in an ATA PASS-THROUGH(16) CDB over SG_IO.
// Linux headers stay in the implementation.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "platform/unique_fd.h"

namespace quorvant::platform::posix {

// An open device node (read-only, non-blocking, close-on-exec), or the errno of open(2).
std::expected<UniqueFd, int> open_device_node(const std::string& path);

// NVMe admin Get Log Page (opcode 02h, nsid FFFFFFFFh, cdw10 (127 << 16) | 02h) into `page`.
// Error: an errno (the ioctl refused, not an NVMe device, or an NVMe status: EIO).
std::expected<void, int> nvme_health_log(int fd, std::span<std::uint8_t, 512> page);

// SMART READ DATA (B0h / D0h, LBA mid 4Fh, high C2h, PIO data-in, 512 bytes) into `block`.
// Error: an errno (the ioctl refused, not a SCSI device, a SCSI or host status, or sense data that
// reports an error: EIO).
std::expected<void, int> ata_smart_read_data(int fd, std::span<std::uint8_t, 512> block);

// SMART READ THRESHOLDS (B0h / D1h) into `block`; errors as ata_smart_read_data.
std::expected<void, int> ata_smart_read_thresholds(int fd, std::span<std::uint8_t, 512> block);

// What SMART RETURN STATUS (B0h / DAh) says of the drive: its output registers LBA mid / high
// 4Fh / C2h (passing) or F4h / 2Ch (failing); unknown when the answer carries neither.
enum class SmartStatus { passing, failing, unknown };
std::expected<SmartStatus, int> ata_smart_return_status(int fd);

}  // namespace quorvant::platform::posix
