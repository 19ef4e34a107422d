/* An LD_PRELOAD library that makes a regular file answer as a disk: the device-control requests
 * on a descriptor of the file named by SMART_SHIM_DEVICE are answered from its content instead of
 * reaching the kernel. SMART_SHIM_KIND "nvme": the file is a 512-byte SMART / Health Information
 * page (Identify and Get Log Page 02h are answered); "ata": a 512-byte SMART data block and a
 * 512-byte thresholds block (INQUIRY, IDENTIFY DEVICE with SMART supported and enabled, SMART READ
 * DATA and READ THRESHOLDS through ATA PASS-THROUGH over SG_IO). Every request is appended to the
 * file SMART_SHIM_LOG as one line, so tests can see what a caller sent (SMART RETURN STATUS: see
 * answer_sg). SMART_SHIM_FAIL "status"
 * makes NVMe commands complete with an error status and ATA commands end with error sense. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <linux/nvme_ioctl.h>
#include <scsi/sg.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

static const char MODEL[] = "QUORVANT SHIM TEST DISK 0001";
static const char SERIAL[] = "QSHIM0001";
static const char FIRMWARE[] = "QS01";

typedef int (*ioctl_fn)(int, unsigned long, void*);

static int is_shim_device(int fd) {
  const char* device = getenv("SMART_SHIM_DEVICE");
  if (!device) return 0;
  char want[4096], link[64], have[4096];
  if (!realpath(device, want)) return 0;
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, have, sizeof have - 1);
  if (n <= 0) return 0;
  have[n] = 0;
  return strcmp(want, have) == 0;
}

static void log_line(const char* text) {
  const char* path = getenv("SMART_SHIM_LOG");
  if (!path) return;
  FILE* f = fopen(path, "a");
  if (!f) return;
  fprintf(f, "%s\n", text);
  fclose(f);
}

/* Bytes [offset, offset + size) of the device file; zeros past its end. */
static void read_device(size_t offset, unsigned char* out, size_t size) {
  memset(out, 0, size);
  FILE* f = fopen(getenv("SMART_SHIM_DEVICE"), "rb");
  if (!f) return;
  if (fseek(f, (long)offset, SEEK_SET) == 0) (void)fread(out, 1, size, f);
  fclose(f);
}

/* ATA strings: padded with blanks, two characters per word, the first in the high byte. */
static void ata_string(unsigned char* at, const char* text, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) {
    char c = i < strlen(text) ? text[i] : ' ';
    at[i ^ 1] = (unsigned char)c;
  }
}

static void put16(unsigned char* at, unsigned v) { at[0] = (unsigned char)v; at[1] = (unsigned char)(v >> 8); }

static int answer_nvme(struct nvme_admin_cmd* cmd) {
  char line[256];
  snprintf(line, sizeof line, "nvme opcode=%u nsid=%u cdw10=%u len=%u", cmd->opcode, cmd->nsid, cmd->cdw10,
           cmd->data_len);
  log_line(line);
  unsigned char* data = (unsigned char*)(uintptr_t)cmd->addr;
  if (data && cmd->data_len) memset(data, 0, cmd->data_len);
  if (getenv("SMART_SHIM_FAIL")) return 0x4002; /* Invalid Field in Command, do not retry */
  if (cmd->opcode == 0x06 && data && cmd->data_len >= 4096) {
    if ((cmd->cdw10 & 0xFF) == 1) {  /* Identify Controller */
      memcpy(data + 4, SERIAL, strlen(SERIAL));
      memset(data + 4 + strlen(SERIAL), ' ', 20 - strlen(SERIAL));
      memcpy(data + 24, MODEL, strlen(MODEL));
      memset(data + 24 + strlen(MODEL), ' ', 40 - strlen(MODEL));
      memcpy(data + 64, FIRMWARE, strlen(FIRMWARE));
      memset(data + 64 + strlen(FIRMWARE), ' ', 8 - strlen(FIRMWARE));
      data[516] = 1; /* one namespace */
    }
    return 0;
  }
  if (cmd->opcode == 0x02 && (cmd->cdw10 & 0xFF) == 0x02 && data) {
    unsigned char page[512];
    read_device(0, page, sizeof page);
    memcpy(data, page, cmd->data_len < 512 ? cmd->data_len : 512);
  }
  return 0;
}

static void identify_device(unsigned char* d) {
  put16(d + 0, 0x0040);
  ata_string(d + 20, SERIAL, 20);
  ata_string(d + 46, FIRMWARE, 8);
  ata_string(d + 54, MODEL, 40);
  put16(d + 2 * 80, 0x01F0);  /* ATA8-ACS and earlier */
  put16(d + 2 * 82, 0x4001);  /* SMART feature set supported */
  put16(d + 2 * 83, 0x4000);
  put16(d + 2 * 84, 0x4000);
  put16(d + 2 * 85, 0x4001);  /* SMART enabled */
  put16(d + 2 * 86, 0x0000);
  put16(d + 2 * 87, 0x4000);
}

static int answer_sg(sg_io_hdr_t* io) {
  unsigned char* cdb = io->cmdp;
  char line[128] = "sg cdb=";
  for (unsigned i = 0; i < io->cmd_len && i < 32; ++i) sprintf(line + strlen(line), "%02x", cdb[i]);
  log_line(line);
  unsigned char* data = io->dxferp;
  if (data && io->dxfer_len) memset(data, 0, io->dxfer_len);
  io->status = io->masked_status = 0;
  io->host_status = io->driver_status = 0;
  io->sb_len_wr = 0;
  io->resid = 0;
  io->info = 0;
  unsigned command = 0, features = 0;
  int passthrough = 0;
  if (cdb[0] == 0x85) { command = cdb[14]; features = cdb[4]; passthrough = 1; }
  if (cdb[0] == 0xA1) { command = cdb[9]; features = cdb[3]; passthrough = 1; }
  if (cdb[0] == 0x12 && data && io->dxfer_len >= 36) {  /* INQUIRY: a direct-access device */
    data[2] = 5; data[3] = 2; data[4] = 31;
    memcpy(data + 8, "ATA     ", 8);
    memset(data + 16, ' ', 16);
    memcpy(data + 16, "QSHIM DISK", 10);
    memcpy(data + 32, FIRMWARE, 4);
  } else if (passthrough && data && io->dxfer_len >= 512) {
    if (command == 0xEC) identify_device(data);
    if (command == 0xB0 && features == 0xD0) read_device(0, data, 512);
    if (command == 0xB0 && features == 0xD1) read_device(512, data, 512);
  }
  if (getenv("SMART_SHIM_FAIL") && io->sbp && io->mx_sb_len >= 18) {
    /* Fixed sense: ABORTED COMMAND, ASC/ASCQ 00h/00h. */
    memset(io->sbp, 0, 18);
    io->sbp[0] = 0x70; io->sbp[2] = 0x0B; io->sbp[7] = 10;
    io->sb_len_wr = 18;
    io->status = 0x02; io->masked_status = 0x01; io->driver_status = 0x08;
    return 0;
  }
  if (passthrough && (cdb[2] & 0x20) && io->sbp && io->mx_sb_len >= 22) {
    /* CK_COND: descriptor sense with the ATA status return descriptor, status 50h. Its output
     * registers carry no SMART status (so a caller must judge the attributes) unless
     * SMART_SHIM_STATUS asks for "passing" (LBA mid/high 4Fh/C2h) or "failing" (F4h/2Ch). */
    const char* status = getenv("SMART_SHIM_STATUS");
    unsigned char* s = io->sbp;
    memset(s, 0, 22);
    s[0] = 0x72; s[1] = 0x01; s[2] = 0x00; s[3] = 0x1D; s[7] = 14;
    s[8] = 0x09; s[9] = 0x0C; s[13] = 1; s[15] = 0x4F; s[17] = 0xC2; s[21] = 0x50;
    if (status && strcmp(status, "passing") == 0) { s[15] = 0; s[17] = 0x4F; s[19] = 0xC2; }
    if (status && strcmp(status, "failing") == 0) { s[15] = 0; s[17] = 0xF4; s[19] = 0x2C; }
    io->sb_len_wr = 22;
    io->status = 0x02; io->masked_status = 0x01; io->driver_status = 0x08;
  }
  return 0;
}

int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  static ioctl_fn real = 0;
  if (!real) real = (ioctl_fn)dlsym(RTLD_NEXT, "ioctl");
  if (!is_shim_device(fd)) return real(fd, request, arg);
  const char* kind = getenv("SMART_SHIM_KIND");
  if (kind && strcmp(kind, "nvme") == 0 && request == NVME_IOCTL_ADMIN_CMD) return answer_nvme(arg);
  if (kind && strcmp(kind, "ata") == 0 && request == SG_IO) return answer_sg(arg);
  char line[64];
  snprintf(line, sizeof line, "refused ioctl %#lx", request);
  log_line(line);
  errno = ENOTTY;
  return -1;
}
