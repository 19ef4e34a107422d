#include "platform/posix/disk_passthrough.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/nvme_ioctl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "core/try.h"
#include "platform/posix/unique_fd.h"

namespace quorvant::platform::posix {
namespace {

constexpr unsigned SG_TIMEOUT_MS = 20000;
constexpr unsigned char MASKED_CHECK_CONDITION = 0x01;  // status 02h shifted right, as sg reports it

// Whether the sense data of an ATA pass-through command reports a failure. With CK_COND clear a
// successful command returns no sense; fixed (70h/71h) or descriptor (72h/73h) sense with a key
// other than NO SENSE or RECOVERED ERROR, or an ATA status with ERR or DF set, is a failure.
bool sense_reports_error(const unsigned char* sense, size_t length) {
  if (length < 2) return false;
  unsigned char code = sense[0] & 0x7F;
  unsigned key = 0;
  if (code == 0x70 || code == 0x71) {
    if (length < 3) return false;
    key = sense[2] & 0x0F;
  } else if (code == 0x72 || code == 0x73) {
    if (length < 4) return false;
    key = sense[1] & 0x0F;
    // ATA Status Return descriptor (09h): status at byte 13 of the descriptor.
    size_t at = 8;
    while (at + 1 < length && at + 2 + sense[at + 1] <= length) {
      if (sense[at] == 0x09 && sense[at + 1] >= 12 && (sense[at + 2 + 11] & 0x21) != 0) return true;
      at += 2 + sense[at + 1];
    }
  } else {
    return false;
  }
  return key != 0x0 && key != 0x1;
}

}  // namespace

std::expected<UniqueFd, int> open_device_node(const std::string& path) {
  UniqueFd fd = open_fd(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (!fd) return std::unexpected(errno);
  return fd;
}

std::expected<void, int> nvme_health_log(int fd, std::span<std::uint8_t, 512> page) {
  nvme_admin_cmd cmd{};
  cmd.opcode = 0x02;
  cmd.nsid = 0xFFFFFFFF;
  cmd.addr = reinterpret_cast<std::uintptr_t>(page.data());
  cmd.data_len = static_cast<__u32>(page.size());
  cmd.cdw10 = (127u << 16) | 0x02u;  // NUMDL = 512 / 4 - 1 dwords, log identifier 02h
  int status = ::ioctl(fd, NVME_IOCTL_ADMIN_CMD, &cmd);
  if (status < 0) return std::unexpected(errno);
  if (status > 0) return std::unexpected(EIO);  // an NVMe completion status
  return {};
}

namespace {

// One SMART command (B0h with `features`, LBA mid 4Fh, high C2h) in an ATA PASS-THROUGH(16) CDB:
// PIO data-in of one block into `block`, or, without a block, non-data with CK_COND so that the
// output registers come back in the sense data.
std::expected<void, int> ata_smart_command(int fd, unsigned char features, std::span<std::uint8_t> block,
                                           std::span<unsigned char, 32> sense, unsigned& sense_length) {
  unsigned char cdb[16] = {};
  cdb[0] = 0x85;  // ATA PASS-THROUGH(16)
  if (!block.empty()) {
    cdb[1] = 4 << 1;  // protocol: PIO Data-In
    cdb[2] = 0x0E;    // T_DIR from device, BYT_BLOK blocks, T_LENGTH in the sector count
    cdb[6] = 1;       // SECTOR COUNT
  } else {
    cdb[1] = 3 << 1;  // protocol: Non-data
    cdb[2] = 0x20;    // CK_COND: return the output registers
  }
  cdb[4] = features;
  cdb[10] = 0x4F;  // LBA MID
  cdb[12] = 0xC2;  // LBA HIGH
  cdb[14] = 0xB0;  // COMMAND: SMART
  sg_io_hdr_t io{};
  io.interface_id = 'S';
  io.dxfer_direction = block.empty() ? SG_DXFER_NONE : SG_DXFER_FROM_DEV;
  io.cmd_len = sizeof cdb;
  io.cmdp = cdb;
  io.dxfer_len = static_cast<unsigned>(block.size());
  io.dxferp = block.empty() ? nullptr : block.data();
  io.mx_sb_len = static_cast<unsigned char>(sense.size());
  io.sbp = sense.data();
  io.timeout = SG_TIMEOUT_MS;
  if (::ioctl(fd, SG_IO, &io) < 0) return std::unexpected(errno);
  sense_length = io.sb_len_wr;
  if (io.host_status != 0 || (io.driver_status & 0x07) != 0) return std::unexpected(EIO);
  if (io.masked_status != 0 && io.masked_status != MASKED_CHECK_CONDITION) return std::unexpected(EIO);
  if (sense_reports_error(sense.data(), io.sb_len_wr)) return std::unexpected(EIO);
  if (io.masked_status == MASKED_CHECK_CONDITION && io.sb_len_wr == 0) return std::unexpected(EIO);
  return {};
}

std::expected<void, int> ata_smart_block(int fd, unsigned char features, std::span<std::uint8_t, 512> block) {
  unsigned char sense[32] = {};
  unsigned length = 0;
  return ata_smart_command(fd, features, block, sense, length);
}

}  // namespace

std::expected<void, int> ata_smart_read_data(int fd, std::span<std::uint8_t, 512> block) {
  return ata_smart_block(fd, 0xD0, block);
}

std::expected<void, int> ata_smart_read_thresholds(int fd, std::span<std::uint8_t, 512> block) {
  return ata_smart_block(fd, 0xD1, block);
}

std::expected<SmartStatus, int> ata_smart_return_status(int fd) {
  unsigned char sense[32] = {};
  unsigned length = 0;
  TRY(ata_smart_command(fd, 0xDA, {}, sense, length));
  // The ATA Status Return descriptor (09h) of descriptor sense: LBA mid at byte 9, high at 11.
  if (length < 8 || (sense[0] & 0x7F) != 0x72) return SmartStatus::unknown;
  for (size_t at = 8; at + 13 < length && at + 2 + sense[at + 1] <= length; at += 2 + sense[at + 1]) {
    if (sense[at] != 0x09 || sense[at + 1] < 12) continue;
    unsigned char mid = sense[at + 9], high = sense[at + 11];
    if (mid == 0x4F && high == 0xC2) return SmartStatus::passing;
    if (mid == 0xF4 && high == 0x2C) return SmartStatus::failing;
    return SmartStatus::unknown;
  }
  return SmartStatus::unknown;
}

}  // namespace quorvant::platform::posix
