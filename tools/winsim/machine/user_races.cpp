/*
 * Renames files as a list in the machine root tells, in its order; results are dropped, so a
 * failed rename does not stop the next.
 */
#include "machine/user_races.h"

#include "core/json.h"
#include "platform/fs.h"
#include "platform/winsim/machine_document.h"

namespace winsim {

void run_user_races() {
  namespace platform = quorvant::platform;
  quorvant::Json races = platform::read_machine_document("start-races.json", [] { return quorvant::Json::array(); });
  if (!races.is_array()) return;
  for (const quorvant::Json& race : races)
    if (race.is_object()) (void)platform::rename_path(race.value("with", ""), race.value("replace", ""));
}

}  // namespace winsim
