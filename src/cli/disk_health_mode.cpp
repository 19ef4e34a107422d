// --disk-health: the disk health report as the document (an array, [] without disks); it changes
// nothing on the machine.
#include "cli/modes.h"
#include "core/try.h"
#include "perf/disk_health.h"

namespace quorvant::cli {

ModeResult disk_health_mode(const CliArgs&) {
  return perf::write_disk_health_json(TRY(perf::read_disk_health()));
}

}  // namespace quorvant::cli
