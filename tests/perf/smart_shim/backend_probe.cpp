// Reads disk `number` through the product's device reads and prints what they gave as JSON: the
// NVMe log ("nvme") or the ATA attribute table ("ata"); or, for "report", the whole disk health
// report as the command-line mode writes it. Run under the shim to drive the Linux device
// backends without a real disk.
#include <cstdio>
#include <string>

#include "core/json.h"
#include "perf/disk_health.h"
#include "perf/diskinfo.h"

using namespace quorvant;

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::string kind = argv[1];
  auto number = static_cast<std::uint32_t>(std::stoul(argv[2]));
  Json out = nullptr;
  if (kind == "report") {
    auto disks = perf::read_disk_health();
    out = disks ? perf::write_disk_health_json(*disks) : Json{{"error", disks.error()}};
  } else if (kind == "nvme") {
    if (auto log = perf::read_nvme_health_log(number))
      out = {{"warning", log->critical_warning}, {"kelvin", log->composite_temperature},
             {"spare", log->available_spare}, {"spareThreshold", log->available_spare_threshold},
             {"used", log->percentage_used}, {"readLow", log->data_units_read.low},
             {"writtenLow", log->data_units_written.low}, {"cycles", log->power_cycles},
             {"hours", log->power_on_hours}, {"unsafe", log->unsafe_shutdowns}, {"media", log->media_errors}};
  } else if (auto entries = perf::read_ata_smart_attributes(number)) {
    out = Json::array();
    for (const auto& e : *entries) out.push_back({e.id, e.current, e.worst, e.raw});
  }
  std::printf("%s\n", core::to_compact(out).c_str());
  return 0;
}
