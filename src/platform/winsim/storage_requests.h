// The two storage requests the stand-in's storage stack serves, checked field by field as Windows
// receives them, and their answers written in the Windows layout (shared by the fixture disks and
// the Linux device backends).
#pragma once

#include <cstdint>
#include <span>

namespace quorvant::platform::storage {

inline constexpr size_t NVME_QUERY_SIZE = 560;  // STORAGE_PROPERTY_QUERY + STORAGE_PROTOCOL_SPECIFIC_DATA + page
inline constexpr size_t SMART_CMD_SIZE = 528;   // SENDCMDINPARAMS / SENDCMDOUTPARAMS with the 512-byte block
inline constexpr size_t DATA_BYTES = 512;
inline constexpr std::uint32_t DEFAULT_PROTOCOL_OFFSET = 40;

// Whether `request` is the protocol-specific property query for NVMe log page 02h, 512 bytes, at
// protocol data offset 40, with every other byte 0.
bool is_nvme_health_query(std::span<const std::uint8_t> request);

// Whether `request` is SENDCMDINPARAMS for SMART READ DATA addressed to disk `number` (drive/head
// and drive-number bytes from it), with every other byte 0.
bool is_smart_read_data(std::span<const std::uint8_t> request, std::uint32_t number);

// Writes STORAGE_PROTOCOL_DATA_DESCRIPTOR into the first NVME_QUERY_SIZE bytes of `out`: version
// and size, the protocol block of the request with `offset` as its protocol data offset, and the
// page at 8 + offset when it fits (an offset that does not fit leaves the page out, as a broken
// driver would). `out` holds at least NVME_QUERY_SIZE bytes.
void write_nvme_answer(std::span<std::uint8_t> out, std::span<const std::uint8_t, DATA_BYTES> page,
                       std::uint32_t offset);

// Writes SENDCMDOUTPARAMS into the first SMART_CMD_SIZE bytes of `out`: buffer size 512, a clear
// driver status, the block at byte 16. `out` holds at least SMART_CMD_SIZE bytes.
void write_smart_answer(std::span<std::uint8_t> out, std::span<const std::uint8_t, DATA_BYTES> block);

}  // namespace quorvant::platform::storage
