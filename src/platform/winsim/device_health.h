// The health text Windows keeps for a physical disk ("Healthy", "Warning", "Unhealthy"), judged
// as the drive itself judges it: from the NVMe critical warning, or from the ATA SMART status,
// attribute values and thresholds. For disks whose listing states no health text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json.h"

namespace quorvant::platform {

// Of an NVMe SMART / Health Information page: "Unhealthy" when the critical warning has its
// reliability (04h) or read-only (08h) bit set, else "Healthy".
std::string nvme_health_text(std::span<const std::uint8_t, 512> page);

// Of an ATA SMART data block and its thresholds block (none: no thresholds known), with the
// drive's SMART RETURN STATUS (true: failing; none: unknown). "Unhealthy" when the status says
// failing or a pre-failure attribute is at or below its non-zero threshold; "Warning" when an
// attribute's worst value is at or below its non-zero threshold; else "Healthy".
std::string ata_health_text(std::span<const std::uint8_t, 512> data,
                            std::optional<std::span<const std::uint8_t, 512>> thresholds,
                            std::optional<bool> status_failing);

// Of a disk listing's "device" (a Linux "node", or a fixture "nvme" / "ata" page) on `bus`:
// read from the device; "Unknown" when the bus has no health data or the device gives none.
std::string device_health_text(const Json& device, std::string_view bus);

}  // namespace quorvant::platform
