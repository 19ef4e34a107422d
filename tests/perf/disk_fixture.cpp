/*
 * Builds the raw bytes a disk would return and wraps them, as hex text, in the disks.json that the
 * simulated machine reads. The page and block builders fill 512-byte buffers field by field,
 * disk_entry adds the identity fields, and report_disks and many_disks combine the two into whole
 * machines. Nothing is saved until write_disks is called.
 */
#include "disk_fixture.h"

#include <fstream>

#include "core/little_endian.h"

namespace quorvant::testing {
namespace {

// Stores the lowest byte first: 0x0102 puts 02 at b[at] and 01 after it. The caller must leave
// eight bytes of room from at.
void put64(core::Bytes& b, size_t at, std::uint64_t v) {
  for (size_t i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

core::Bytes nvme_page(const NvmeFields& f) {
  core::Bytes p(512, 0);
  p[0] = f.warning;
  // The temperature is split low byte first: 318 K is 0x013E, so p[1] is 0x3E and p[2] is 0x01.
  p[1] = static_cast<std::uint8_t>(f.kelvin);
  p[2] = static_cast<std::uint8_t>(f.kelvin >> 8);
  p[3] = f.spare;
  p[4] = f.spare_threshold;
  p[5] = f.used;
  // Each data counter is 128 bits wide: the low half at 32, the high half right after it at 40.
  put64(p, 32, f.read_low);
  put64(p, 40, f.read_high);
  put64(p, 48, f.written_low);
  put64(p, 56, f.written_high);
  put64(p, 112, f.cycles);
  put64(p, 128, f.hours);
  put64(p, 144, f.unsafe);
  put64(p, 160, f.media);
  // These are the upper halves of the counters written at 112, 128, 144 and 160, each eight bytes
  // further on.
  for (size_t at : {120u, 136u, 152u, 168u}) put64(p, at, f.counters_high);
  return p;
}

core::Bytes smart_block(const std::vector<AtaFields>& entries, const std::vector<int>& slots) {
  core::Bytes b(512, 0);
  b[0] = 0x10;  // revision
  for (size_t i = 0; i < entries.size(); ++i) {
    // Entries are 12 bytes long and start at offset 2, so slot 1 begins at 14. When slots is
    // given, it must have at least one element per entry.
    size_t at = 2 + 12 * static_cast<size_t>(slots.empty() ? static_cast<int>(i) : slots[i]);
    b[at] = entries[i].id;
    b[at + 1] = 0x33;  // flags: prefailure, online, performance
    b[at + 3] = entries[i].current;
    b[at + 4] = entries[i].worst;
    // Six bytes hold the raw value, low byte first; bits 48 and up of raw are dropped.
    for (size_t k = 0; k < 6; ++k) b[at + 5 + k] = static_cast<std::uint8_t>(entries[i].raw >> (8 * k));
    b[at + 11] = 0x5A;  // the reserved byte is not part of the raw value
  }
  std::uint8_t sum = 0;
  for (size_t i = 0; i < 511; ++i) sum = static_cast<std::uint8_t>(sum + b[i]);
  // The last byte brings the sum of all 512 to 0 modulo 256. A block without entries sums to 0x10,
  // so this byte becomes 0xF0.
  b[511] = static_cast<std::uint8_t>(-sum);
  return b;
}

core::Bytes smart_thresholds(const std::vector<AtaFields>& entries) {
  core::Bytes b(512, 0);
  b[0] = 0x10;
  // Only the id is set; the threshold byte after it stays 0.
  for (size_t i = 0; i < entries.size(); ++i) b[2 + 12 * i] = entries[i].id;
  std::uint8_t sum = 0;
  for (size_t i = 0; i < 511; ++i) sum = static_cast<std::uint8_t>(sum + b[i]);
  b[511] = static_cast<std::uint8_t>(-sum);
  return b;
}

Json disk_entry(std::uint32_t number, const std::string& bus, Json device) {
  return Json{{"number", number},
              {"model", "Disk " + std::to_string(number)},
              {"serial", "SN" + std::to_string(number)},
              {"firmware", "1.0"},
              {"bus", bus},
              {"media", "SSD"},
              {"size", 1000204886016ull},
              {"health", "Healthy"},
              {"letters", ""},
              {"reliability", nullptr},
              {"removable", false},
              {"system", false},
              {"boot", false},
              {"device", std::move(device)}};
}

Json report_disks() {
  Json nvme = disk_entry(0, "NVMe", {{"nvme", core::to_hex(nvme_page({.warning = 4, .kelvin = 318, .spare = 100,
                                                                       .spare_threshold = 10, .used = 3,
                                                                       .read_low = 2'000'000, .written_low = 4000,
                                                                       .cycles = 12, .hours = 345, .unsafe = 6}))}});
  nvme["letters"] = "C:";
  nvme["model"] = "  Fast NVMe 1TB ";
  Json sata = disk_entry(1, "SATA", {{"ata", core::to_hex(smart_block({{5, 100, 100, 8}, {9, 97, 97, 5000},
                                                                       {194, 64, 50, 36}, {197, 100, 100, 2}}))}});
  sata["media"] = "HDD";
  sata["size"] = 931'522'428'928ull;
  sata["letters"] = "D: E:";
  Json usb = disk_entry(2, "USB", Json::object());
  usb["reliability"] = {{"temp", 30}, {"tempMax", 41}, {"hours", 100}, {"wear", 3}, {"cycles", 12}};
  usb["removable"] = true;
  Json broken = disk_entry(3, "SATA", {{"ata", core::to_hex(smart_block({{5, 100, 100, 1}}))}});
  // The device data stays present although its read will fail, so a test can tell that the
  // reallocated count of 1 was not used.
  broken["fault"] = "control";
  broken["health"] = "Warning";
  return Json::array({nvme, sata, usb, broken});
}

Json many_disks(int count) {
  Json disks = Json::array();
  for (int i = 0; i < count; ++i) {
    // Even numbers become NVMe disks and odd ones SATA, so both device paths get work.
    auto n = static_cast<std::uint32_t>(i);
    disks.push_back(i % 2 ? disk_entry(n, "SATA", {{"ata", core::to_hex(smart_block({{5, 100, 100, 0}, {194, 64, 50, 36}}))}})
                          : disk_entry(n, "NVMe", {{"nvme", core::to_hex(nvme_page({.kelvin = 310, .spare = 100}))}}));
  }
  return disks;
}

void write_disks(const std::filesystem::path& machine, const Json& disks) {
  // The temporary stream closes at the end of this statement, so the file is complete on return.
  // An existing disks.json is overwritten.
  std::ofstream(machine / "disks.json") << core::to_pretty(Json{{"disks", disks}});
}

}  // namespace quorvant::testing
