/*
 * Judges a disk's health from raw 512-byte blocks. device_health_text chooses the source: a Linux
 * device node, read by node_health_text, or else hexadecimal text in the listing, decoded by
 * fixture_block. Either way the block ends in nvme_health_text or ata_health_text, which do no I/O
 * and hold the rules. When no block can be had, the answer is "Unknown".
 */
#include "platform/winsim/device_health.h"

#include <algorithm>
#include <array>

#include "core/hex.h"
#include "platform/posix/disk_passthrough.h"

namespace quorvant::platform {
namespace {

using Block = std::array<std::uint8_t, 512>;

constexpr int ENTRIES = 30;
constexpr int ENTRY_BYTES = 12;
constexpr std::uint8_t NVME_RELIABILITY = 0x04;
constexpr std::uint8_t NVME_READ_ONLY = 0x08;

struct Attribute {
  std::uint8_t id, current, worst;
  bool prefailure;
};

Attribute attribute_at(std::span<const std::uint8_t, 512> data, int i) {
  // Entries start at byte 2: slot 3 is at 2 + 3 * 12 = 38, and the last, slot 29, ends at byte
  // 361, inside the block.
  const std::uint8_t* e = data.data() + 2 + i * ENTRY_BYTES;
  return {e[0], e[3], e[4], (e[1] & 0x01) != 0};
}

// The threshold of attribute `id`: at the same slot, else wherever its id stands; 0 when none.
std::uint8_t threshold_of(std::span<const std::uint8_t, 512> thresholds, int slot, std::uint8_t id) {
  auto at = [&](int i) { return thresholds.data() + 2 + i * ENTRY_BYTES; };
  // `id` must not be 0, which could match an empty slot; ata_health_text skips such attributes
  // before it asks.
  if (at(slot)[0] == id) return at(slot)[1];
  for (int i = 0; i < ENTRIES; ++i)
    if (at(i)[0] == id) return at(i)[1];
  return 0;
}

std::optional<Block> fixture_block(const Json& device, const char* key) {
  if (!device.contains(key) || !device[key].is_string()) return std::nullopt;
  auto bytes = core::from_hex(device[key].get<std::string>());
  if (!bytes || bytes->size() != 512) return std::nullopt;
  Block b{};
  std::copy(bytes->begin(), bytes->end(), b.begin());
  return b;
}

bool is_ata_bus(std::string_view bus) { return bus == "ATA" || bus == "SATA" || bus == "SAS" || bus == "RAID"; }

std::string node_health_text(const std::string& node, std::string_view bus) {
  auto opened = posix::open_device_node(node);
  if (!opened) return "Unknown";
  const int fd = opened->get();
  std::string text = "Unknown";
  Block data{};
  if (bus == "NVMe") {
    if (posix::nvme_health_log(fd, data)) text = nvme_health_text(data);
  } else if (posix::ata_smart_read_data(fd, data)) {
    Block thresholds{};
    bool have_thresholds = posix::ata_smart_read_thresholds(fd, thresholds).has_value();
    auto status = posix::ata_smart_return_status(fd);
    // Stays empty when the status cannot be read or is unknown, so that the attributes alone
    // decide.
    std::optional<bool> failing;
    if (status && *status != posix::SmartStatus::unknown) failing = *status == posix::SmartStatus::failing;
    text = ata_health_text(data, have_thresholds ? std::optional<std::span<const std::uint8_t, 512>>(thresholds) : std::nullopt,
                           failing);
  }
  return text;
}

}  // namespace

std::string nvme_health_text(std::span<const std::uint8_t, 512> page) {
  return (page[0] & (NVME_RELIABILITY | NVME_READ_ONLY)) != 0 ? "Unhealthy" : "Healthy";
}

std::string ata_health_text(std::span<const std::uint8_t, 512> data,
                            std::optional<std::span<const std::uint8_t, 512>> thresholds,
                            std::optional<bool> status_failing) {
  bool failing = status_failing.value_or(false), crossed = false;
  for (int i = 0; thresholds && i < ENTRIES; ++i) {
    Attribute a = attribute_at(data, i);
    if (a.id == 0) continue;
    std::uint8_t limit = threshold_of(*thresholds, i, a.id);
    // Without this skip, a value of 0 would count as having reached a threshold of 0.
    if (limit == 0) continue;
    failing = failing || (a.prefailure && a.current <= limit);
    // With a threshold of 36, a current value of 30 gives "Warning" for an ordinary attribute, but
    // "Unhealthy" for a pre-failure one through the line above.
    crossed = crossed || a.worst <= limit || a.current <= limit;
  }
  return failing ? "Unhealthy" : crossed ? "Warning" : "Healthy";
}

std::string device_health_text(const Json& device, std::string_view bus) {
  if (!device.is_object()) return "Unknown";
  if (device.contains("node") && device["node"].is_string()) {
    // The bus matters only for a node, where it selects the command to send; fixtures are chosen
    // by their key.
    if (bus != "NVMe" && !is_ata_bus(bus)) return "Unknown";
    return node_health_text(device["node"].get<std::string>(), bus);
  }
  if (auto page = fixture_block(device, "nvme")) return nvme_health_text(*page);
  if (auto block = fixture_block(device, "ata")) return ata_health_text(*block, std::nullopt, std::nullopt);
  return "Unknown";
}

}  // namespace quorvant::platform
