/*
 * Asks a physical disk for its health data and decodes the answer, by one route for NVMe and
 * another for ATA. Each route builds a request, sends it with one buffer serving as both input and
 * output, and decodes that same buffer, so the request's size is also the room for the answer. The
 * decoders check the length before they read at fixed offsets.
 */
#include "perf/diskinfo.h"

#include <string>

#include "core/little_endian.h"

namespace quorvant::perf {
namespace {

constexpr std::uint32_t PROTOCOL_OFFSET = 40;  // counted from byte 8, just past the protocol block
constexpr std::size_t DATA_BYTES = 512;

// The low half is stored first, as the whole page is little-endian.
U128 u128_at(core::ByteView page, std::size_t offset) {
  return U128{core::get_le64(page, offset), core::get_le64(page, offset + 8)};
}

}  // namespace

// The factor is 2^64. A double holds 53 significant bits, so large counters come out rounded.
double U128::to_double() const { return static_cast<double>(high) * 18446744073709551616.0 + static_cast<double>(low); }

core::Bytes nvme_health_query() {
  // Zero-filled to the full size: the 512 bytes from byte 48 on are not part of the question but
  // the room for the returned page.
  core::Bytes q(NVME_QUERY_SIZE, 0);
  core::set_le32(q, 0, 50);  // StorageDeviceProtocolSpecificProperty
  core::set_le32(q, 4, 0);   // PropertyStandardQuery
  core::set_le32(q, 8, 3);   // ProtocolTypeNvme
  core::set_le32(q, 12, 2);  // NVMeDataTypeLogPage
  core::set_le32(q, 16, 2);  // log page 02h
  core::set_le32(q, 20, 0);
  core::set_le32(q, 24, PROTOCOL_OFFSET);
  core::set_le32(q, 28, DATA_BYTES);
  return q;
}

std::optional<NvmeHealthLog> decode_nvme_health_page(core::ByteView page) {
  // This one check covers the reads below, the furthest of which ends at byte 167.
  if (page.size() < DATA_BYTES) return std::nullopt;
  NvmeHealthLog log;
  log.critical_warning = page[0];
  log.composite_temperature = core::get_le16(page, 1);
  log.available_spare = page[3];
  log.available_spare_threshold = page[4];
  log.percentage_used = page[5];
  log.data_units_read = u128_at(page, 32);
  log.data_units_written = u128_at(page, 48);
  log.power_cycles = core::get_le64(page, 112);
  log.power_on_hours = core::get_le64(page, 128);
  log.unsafe_shutdowns = core::get_le64(page, 144);
  log.media_errors = core::get_le64(page, 160);
  return log;
}

std::optional<NvmeHealthLog> decode_nvme_health_answer(core::ByteView answer) {
  if (answer.size() < NVME_QUERY_SIZE) return std::nullopt;
  // Compared in 64 bits: the offset comes from the device, and near 2^32 a 32-bit sum would wrap.
  std::uint64_t offset = core::get_le32(answer, 24);
  // Offset 40 gives 40 + 8 + 512 = 560 and passes; 41 gives 561 and is refused, which keeps the
  // subspan inside the answer.
  if (offset + 8 + DATA_BYTES > NVME_QUERY_SIZE) return std::nullopt;
  return decode_nvme_health_page(answer.subspan(8 + offset, DATA_BYTES));
}

core::Bytes smart_read_data_request(std::uint32_t number) {
  core::Bytes r(SMART_CMD_SIZE, 0);
  core::set_le32(r, 0, DATA_BYTES);  // cBufferSize
  r[4] = 0xD0;                      // features: SMART READ DATA
  r[5] = 1;                         // sector count
  r[6] = 1;                         // sector number
  r[7] = 0x4F;                      // cylinder low and high: the SMART signature
  r[8] = 0xC2;
  // Bit 4 follows the lowest bit of the number: disk 0 gives 0xA0, disk 1 gives 0xB0 and disk 2
  // gives 0xA0 again.
  r[9] = static_cast<std::uint8_t>(0xA0 | ((number & 1) << 4));  // drive/head: master or slave
  r[10] = 0xB0;                                                  // command: SMART
  r[12] = static_cast<std::uint8_t>(number & 0xFF);              // bDriveNumber
  return r;
}

std::optional<std::vector<AtaSmartEntry>> decode_smart_answer(core::ByteView answer) {
  if (answer.size() < SMART_CMD_SIZE) return std::nullopt;
  std::vector<AtaSmartEntry> entries;
  for (std::size_t i = 0; i < 30; ++i) {
    // The last entry, i = 29, starts at byte 366 and its raw value ends at byte 376, well inside
    // the 528 bytes checked above.
    std::size_t at = 16 + 2 + 12 * i;
    if (answer[at] == 0) continue;
    entries.push_back({answer[at], answer[at + 3], answer[at + 4], core::get_le(answer, at + 5, 6)});
  }
  return entries;
}

std::optional<platform::DeviceHandle> open_physical_drive(std::uint32_t number, std::uint32_t access) {
  auto handle = platform::create_device("\\\\.\\PhysicalDrive" + std::to_string(number), access,
                                        platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE,
                                        platform::OPEN_EXISTING, 0);
  if (!handle) return std::nullopt;
  return std::move(*handle);
}

std::optional<NvmeHealthLog> read_nvme_health_log(std::uint32_t number) {
  // The property query's control code demands neither read nor write access, so 0 is enough here.
  // SMART_RCV_DRIVE_DATA demands both, hence the wider access in read_ata_smart_attributes.
  auto handle = open_physical_drive(number, 0);
  if (!handle) return std::nullopt;
  core::Bytes buffer = nvme_health_query();
  auto done = platform::device_io_control(*handle, platform::IOCTL_STORAGE_QUERY_PROPERTY, buffer, buffer);
  // Closed before the result is tested, so success and failure share one close; decoding needs
  // only the buffer.
  handle->close();
  if (!done) return std::nullopt;
  return decode_nvme_health_answer(buffer);
}

std::optional<std::vector<AtaSmartEntry>> read_ata_smart_attributes(std::uint32_t number) {
  auto handle = open_physical_drive(number, platform::GENERIC_READ | platform::GENERIC_WRITE);
  if (!handle) return std::nullopt;
  core::Bytes buffer = smart_read_data_request(number);
  auto done = platform::device_io_control(*handle, platform::SMART_RCV_DRIVE_DATA, buffer, buffer);
  handle->close();
  if (!done) return std::nullopt;
  return decode_smart_answer(buffer);
}

}  // namespace quorvant::perf
