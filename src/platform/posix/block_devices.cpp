/*
 * Lists the machine's disks from a sysfs tree, whose root is a parameter so that a fixture folder
 * can stand in for /sys. For each entry under "block" it gathers identity, transport, size and
 * device numbers from small attribute files. A file that cannot be read counts as empty text, so a
 * missing attribute costs one field and not the disk. device_number_of writes a folder's device in
 * the same "major:minor" form, so the two can be matched.
 */
#include "platform/posix/block_devices.h"

#include <algorithm>
#include <charconv>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "platform/fs.h"

namespace fs = std::filesystem;

namespace quorvant::platform::posix {
namespace {

// Without blanks, line ends and NULs at either end (sysfs pads some identity fields).
std::string_view trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\0'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string attribute(const fs::path& file) {
  auto text = read_file(file.string());
  if (!text) return {};
  return std::string(trim(*text));
}

// Devices backed by memory, files or other block devices. "zram" needs its own entry because
// "zram0" does not start with "ram"; "md" arrays stay in the list.
bool left_out(const std::string& name) {
  for (const char* prefix : {"loop", "ram", "zram", "dm-"})
    if (name.starts_with(prefix)) return true;
  return false;
}

// The SCSI unit serial number page (80h): its text starts at byte 4.
std::string vpd_serial(const fs::path& file) {
  auto bytes = read_file(file.string());
  if (!bytes || bytes->size() <= 4) return {};
  // Byte 3 holds the text's length, capped by what was read: with byte 3 at 20 in a 16-byte file,
  // 12 bytes are taken. The cast keeps lengths above 127 from turning negative.
  size_t length = std::min<size_t>(bytes->size() - 4, static_cast<unsigned char>((*bytes)[3]));
  return std::string(trim(std::string_view(*bytes).substr(4, length)));
}

// The transport by the device's place in the device tree below <sysfs>/devices.
std::string transport_of(const std::string& name, const fs::path& block_dir, const fs::path& sysfs) {
  if (name.starts_with("nvme")) return "nvme";
  if (name.starts_with("mmcblk")) return "mmc";
  if (name.starts_with("md")) return "md";
  std::error_code ec, ec_root;
  fs::path resolved = fs::canonical(block_dir, ec);
  fs::path root = fs::canonical(sysfs, ec_root);
  // Relative to the root, so a fixture folder with "/usb" in its own path does not count; the
  // leading "/" lets a first component match too. Left empty on failure, when the name alone
  // decides.
  std::string where = ec || ec_root ? std::string() : "/" + resolved.lexically_relative(root).generic_string();
  if (name.starts_with("vd") || where.find("/virtio") != std::string::npos) return "virtio";
  if (where.find("/usb") != std::string::npos) return "usb";
  if (where.find("/ata") != std::string::npos) return "sata";
  if (where.find("/end_device-") != std::string::npos) return "sas";
  // Comes last because USB, SATA and SAS disks are named "sd" as well.
  if (name.starts_with("sd")) return "scsi";
  return "";
}

void read_identity(BlockDevice& d, const fs::path& dir) {
  fs::path device = dir / "device";
  d.model = attribute(device / "model");
  d.serial = attribute(device / "serial");
  d.firmware = attribute(device / "firmware_rev");
  if (d.firmware.empty()) d.firmware = attribute(device / "rev");
  std::string vendor = attribute(device / "vendor");
  // "ATA" is what the SCSI layer reports as vendor for SATA disks, so it says nothing about the
  // maker.
  if (!vendor.empty() && vendor != "ATA" && !d.model.empty()) d.model = vendor + " " + d.model;
  if (d.serial.empty()) d.serial = vpd_serial(device / "vpd_pg80");
}

void read_numbers(BlockDevice& d, const fs::path& dir) {
  if (std::string dev = attribute(dir / "dev"); !dev.empty()) d.dev_numbers.push_back(dev);
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string part = it->path().filename().string();
    // Partitions are subfolders that start with the disk's name: "sda1" within "sda", "nvme0n1p1"
    // within "nvme0n1".
    if (!part.starts_with(d.name) || part == d.name) continue;
    if (std::string dev = attribute(it->path() / "dev"); !dev.empty()) d.dev_numbers.push_back(dev);
  }
}

}  // namespace

std::vector<BlockDevice> list_block_devices(const fs::path& sysfs) {
  std::vector<BlockDevice> out;
  std::error_code ec;
  for (fs::directory_iterator it(sysfs / "block", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (left_out(name)) continue;
    fs::path dir = it->path();
    BlockDevice d;
    d.name = name;
    read_identity(d, dir);
    d.transport = transport_of(name, dir, sysfs);
    std::string rotational = attribute(dir / "queue" / "rotational");
    if (rotational == "0" || rotational == "1") d.rotational = rotational == "1";
    // Stays 0 when the text is no number, giving size 0; otherwise 1953525168 sectors make
    // 1000204886016 bytes.
    std::uint64_t sectors = 0;
    std::string size = attribute(dir / "size");
    std::from_chars(size.data(), size.data() + size.size(), sectors);
    d.size_bytes = sectors * 512;  // sysfs counts 512-byte sectors whatever the device's own size
    d.removable = attribute(dir / "removable") == "1";
    read_numbers(d, dir);
    out.push_back(std::move(d));
  }
  // Directory order is unspecified. The comparison is by bytes, so "sdaa" comes before "sdb".
  std::sort(out.begin(), out.end(), [](const BlockDevice& a, const BlockDevice& b) { return a.name < b.name; });
  return out;
}

std::optional<std::string> device_number_of(const fs::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
  // st_dev is the file system's device, often a partition: a folder on sda1 gives "8:1", not the
  // disk's "8:0".
  return std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
}

}  // namespace quorvant::platform::posix
