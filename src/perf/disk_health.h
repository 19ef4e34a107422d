// The disk health report: one PowerShell storage query lists the disks with the figures Windows
// keeps, each disk's own health data (perf/diskinfo.h) is merged in, and a verdict with its
// reasons judges each disk. Keeps no state; calls may overlap.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "perf/diskinfo.h"

namespace quorvant::perf {

// One disk as the storage query prints it; missing keys take these defaults.
struct PsDisk {
  std::uint32_t number = 0;
  std::string model{}, serial{}, firmware{}, bus{}, media{};
  double size = 0;
  std::string health{}, letters{};
  std::optional<double> temp{}, temp_max{};
  std::optional<std::uint64_t> hours{};
  std::optional<double> wear{};
  std::optional<std::uint64_t> cycles{};
};

struct SmartAttribute {
  std::uint8_t id = 0;
  std::string name;
  std::uint8_t current = 0;
  std::uint8_t worst = 0;
  std::uint64_t raw = 0;
};

// One disk of the report, fields in the order of its JSON keys.
struct DiskHealth {
  std::uint32_t number = 0;
  std::string model, serial, firmware, bus, media;
  double size_gb = 0;
  std::string letters;
  std::string verdict;  // "good", "caution", "bad", "unknown"; empty until judged
  std::vector<std::string> reasons;
  std::optional<double> life, temp, temp_max;
  std::optional<std::uint64_t> hours, cycles;
  std::optional<double> written_gb, read_gb;
  std::optional<std::uint64_t> unsafe_shutdowns, media_errors, reallocated, pending;
  std::optional<std::uint8_t> spare, spare_threshold;
  bool smart = false;
  std::vector<SmartAttribute> attrs;
};

// A collected record and the disk's Windows health text beside it.
struct CollectedDisk {
  DiskHealth record;
  std::string health;
};

// The storage query's PowerShell text (Windows PowerShell 5.1).
std::string_view disk_query_script();

// The query's output as a JSON array of PsDisk. Error: the reader's description, ": " and the
// first 200 characters of the output.
std::expected<std::vector<PsDisk>, std::string> parse_ps_disks(std::string_view output);

// The record of one listed disk before any device read (no verdict).
DiskHealth disk_record(const PsDisk& disk);

// The name of an ATA attribute id ("" for ids without one).
std::string_view attribute_name(std::uint8_t id);

// The NVMe log's figures over the record; a critical warning adds its reason.
void merge_nvme(DiskHealth& record, const NvmeHealthLog& log);

// The ATA table appended to `attrs` with its figures set in table order (later entries win).
void merge_ata(DiskHealth& record, const std::vector<AtaSmartEntry>& entries);

// Runs the query and reads each disk's device by its bus. Error: the runner's text, or the
// parse error. Thread-safe.
std::expected<std::vector<CollectedDisk>, std::string> collect_disk_health();

// Sets `reasons` (after any the collection added) and `verdict` from the figures and the health text.
void apply_disk_verdict(DiskHealth& record, std::string_view health);

// collect_disk_health, then apply_disk_verdict on each record. Error: collect_disk_health's text.
std::expected<std::vector<DiskHealth>, std::string> read_disk_health();

// The command's result: an array of objects with the keys in declaration order.
Json disk_health_json(const std::vector<DiskHealth>& disks);

// The command-line document: the same values with every object's keys in ascending byte order.
Json write_disk_health_json(const std::vector<DiskHealth>& disks);

}  // namespace quorvant::perf
