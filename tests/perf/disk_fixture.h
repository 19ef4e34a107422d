// Hand-made device data for the disk health tests: NVMe health pages, ATA SMART blocks and the
// machine root's disks.json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/bytes.h"
#include "core/json.h"

namespace quorvant::testing {

struct NvmeFields {
  std::uint8_t warning = 0;
  std::uint16_t kelvin = 0;
  std::uint8_t spare = 0;
  std::uint8_t spare_threshold = 0;
  std::uint8_t used = 0;
  std::uint64_t read_low = 0, read_high = 0;
  std::uint64_t written_low = 0, written_high = 0;
  std::uint64_t cycles = 0, hours = 0, unsafe = 0, media = 0;
  std::uint64_t counters_high = 0;  // written into the high halves of the four 128-bit counters
};

// A 512-byte SMART / Health Information page with these fields.
core::Bytes nvme_page(const NvmeFields& f);

struct AtaFields {
  std::uint8_t id;
  std::uint8_t current;
  std::uint8_t worst;
  std::uint64_t raw;  // the low 48 bits go into the entry
};

// A 512-byte SMART data block with these entries in table slots 0, 1, ... (`slots` places them
// elsewhere when given, one slot per entry).
core::Bytes smart_block(const std::vector<AtaFields>& entries, const std::vector<int>& slots = {});

// A SMART READ THRESHOLDS block for the same ids (threshold 0 each).
core::Bytes smart_thresholds(const std::vector<AtaFields>& entries);

// A disks.json entry with the identity fields filled in.
Json disk_entry(std::uint32_t number, const std::string& bus, Json device);

// The report's fixture machine: disk 0 NVMe whose log carries critical warning 04h (0 media
// errors, 318 K), disk 1 SATA with 8 reallocated and 2 pending sectors, disk 2 USB with a
// reliability counter, disk 3 SATA whose control requests fail.
Json report_disks();

// `count` NVMe and SATA disks with fixture answers, for timing.
Json many_disks(int count);

// Writes {"disks": disks} to <machine>/disks.json.
void write_disks(const std::filesystem::path& machine, const Json& disks);

}  // namespace quorvant::testing
