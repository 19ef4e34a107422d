// Health data read straight from a physical disk: the NVMe SMART / Health Information log page
// through the storage protocol query, and the ATA SMART attribute table through SMART READ DATA.
// The request and answer layouts are pure functions over bytes; the reads open the disk, ask once
// and close it on every path. Every failure gives nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/bytes.h"
#include "platform/device_io.h"

namespace quorvant::perf {

// An unsigned 128-bit counter of the NVMe log, kept whole.
struct U128 {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  double to_double() const;
  bool operator==(const U128&) const = default;
};

struct NvmeHealthLog {
  std::uint8_t critical_warning = 0;
  std::uint16_t composite_temperature = 0;  // kelvin
  std::uint8_t available_spare = 0;          // percent
  std::uint8_t available_spare_threshold = 0;
  std::uint8_t percentage_used = 0;          // may exceed 100
  U128 data_units_read;                      // units of 512,000 bytes
  U128 data_units_written;
  std::uint64_t power_cycles = 0;            // low 64 bits of each 128-bit counter
  std::uint64_t power_on_hours = 0;
  std::uint64_t unsafe_shutdowns = 0;
  std::uint64_t media_errors = 0;
  bool operator==(const NvmeHealthLog&) const = default;
};

struct AtaSmartEntry {
  std::uint8_t id = 0;
  std::uint8_t current = 0;
  std::uint8_t worst = 0;
  std::uint64_t raw = 0;  // 48-bit
  bool operator==(const AtaSmartEntry&) const = default;
};

inline constexpr std::size_t NVME_QUERY_SIZE = 560;
inline constexpr std::size_t SMART_CMD_SIZE = 528;

// The 560-byte STORAGE_PROPERTY_QUERY for NVMe log page 02h (protocol data offset 40, 512 bytes).
core::Bytes nvme_health_query();

// The page of a STORAGE_PROTOCOL_DATA_DESCRIPTOR answer at 8 + its protocol data offset, decoded;
// nothing when the page would not end inside the 560 bytes (any offset above 40) or the answer is
// shorter than 560 bytes. The bytes returned, the version and the size are not looked at.
std::optional<NvmeHealthLog> decode_nvme_health_answer(core::ByteView answer);

// The fields of a 512-byte SMART / Health Information page (shorter: nothing).
std::optional<NvmeHealthLog> decode_nvme_health_page(core::ByteView page);

// The 528-byte SENDCMDINPARAMS for SMART READ DATA of disk `number`.
core::Bytes smart_read_data_request(std::uint32_t number);

// The attribute table of a SENDCMDOUTPARAMS answer (block at byte 16, 30 entries of 12 bytes from
// byte 18 of the block): entries whose id is not 0, in table order; nothing for an answer shorter
// than 528 bytes.
std::optional<std::vector<AtaSmartEntry>> decode_smart_answer(core::ByteView answer);

// CreateFileW("\\.\PhysicalDrive<number>", access, share read | write, OPEN_EXISTING, no flags);
// nothing when it fails. Thread-safe.
std::optional<platform::DeviceHandle> open_physical_drive(std::uint32_t number, std::uint32_t access);

// The disk's NVMe health log (opened with no access rights, IOCTL_STORAGE_QUERY_PROPERTY); nothing
// when it cannot be opened, the request fails or the page lies outside the answer. Thread-safe.
std::optional<NvmeHealthLog> read_nvme_health_log(std::uint32_t number);

// The disk's ATA attribute table (opened for reading and writing, SMART_RCV_DRIVE_DATA), possibly
// empty; nothing when it cannot be opened or the request fails. Thread-safe.
std::optional<std::vector<AtaSmartEntry>> read_ata_smart_attributes(std::uint32_t number);

}  // namespace quorvant::perf
