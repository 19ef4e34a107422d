// The tweak engine's commands.
#include "app/pending/pending.h"

namespace quorvant::app::pending {

using shell::RunMode;

// The "runs" value is accepted in any JSON shape. Call this after the real commands are
// registered, because names already taken are skipped.
void register_pending_tweaks() {
  register_pending({
      {"get_preset_runs", RunMode::sync, Guard::none, {}},
      {"save_preset_runs", RunMode::sync, Guard::none, {{"runs", Arg::any}}},
      {"save_profile", RunMode::sync, Guard::none, {{"content", Arg::text}}},
      {"tweak_details", RunMode::sync, Guard::none, {{"id", Arg::text}}},
  });
}

}  // namespace quorvant::app::pending
