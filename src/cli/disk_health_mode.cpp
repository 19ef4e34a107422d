// --disk-health: the disk health report as the document (an array, [] without disks); it changes
// nothing on the machine.
#include "cli/modes.h"
#include "perf/disk_health.h"

namespace quorvant::cli {

ModeResult disk_health_mode(const CliArgs&) {
  auto disks = perf::read_disk_health();
  if (!disks) return std::unexpected(disks.error());
  return perf::write_disk_health_json(*disks);
}

}  // namespace quorvant::cli
