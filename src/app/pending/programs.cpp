// Installed programs, startup items and services: its commands and the records they take back
// from the page.
#include "app/pending/pending.h"
#include "programs/commands.h"

namespace quorvant::app::pending {

using programs::check_leftover;
using programs::check_program;
using shell::RunMode;

void register_pending_programs() {
  register_pending({
      {"clean_leftovers", RunMode::task, Guard::none,
       {{"program", Arg::record, check_program}, {"items", Arg::record_list, check_leftover}}},
      {"program_icons", RunMode::task, Guard::none, {{"programs", Arg::record_list, check_program}}},
      {"startup_programs", RunMode::task, Guard::none, {}},
      {"startup_services", RunMode::task, Guard::none, {}},
      {"startup_set_program", RunMode::sync, Guard::none, {{"id", Arg::text}, {"enabled", Arg::boolean}}},
      {"startup_set_service", RunMode::task, Guard::none, {{"name", Arg::text}, {"manual", Arg::boolean}}},
  });
}

}  // namespace quorvant::app::pending
