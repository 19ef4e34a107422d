// The tweak engine's commands.
#include "app/pending/pending.h"

namespace quorvant::app::pending {

using shell::RunMode;

void register_pending_tweaks() {
  register_pending({
      {"create_restore_point", RunMode::task, Guard::none, {}},
      {"delete_restore_points", RunMode::task, Guard::none, {}},
      {"get_preset_runs", RunMode::sync, Guard::none, {}},
      {"open_system_restore", RunMode::sync, Guard::none, {}},
      {"restore_info", RunMode::task, Guard::none, {}},
      {"save_preset_runs", RunMode::sync, Guard::none, {{"runs", Arg::any}}},
      {"save_profile", RunMode::sync, Guard::none, {{"content", Arg::text}}},
      {"set_system_restore", RunMode::task, Guard::none, {{"enable", Arg::boolean}}},
      {"tweak_details", RunMode::sync, Guard::none, {{"id", Arg::text}}},
  });
}

}  // namespace quorvant::app::pending
