// Installed programs, startup items and services: its commands and the records they take back
// from the page.
#include "app/pending/pending.h"

namespace quorvant::app::pending {

using shell::RunMode;

namespace {

std::expected<void, std::string> check_program(const Json& value) {
  return check_record(value, "Program",
                      {{"id", Field::text, Presence::required},
                       {"name", Field::text, Presence::required},
                       {"publisher", Field::text, Presence::required},
                       {"version", Field::text, Presence::required},
                       {"installLocation", Field::text, Presence::required},
                       {"uninstall", Field::text, Presence::required},
                       {"sizeMb", Field::number, Presence::optional},
                       {"icon", Field::text, Presence::required},
                       {"installDate", Field::text, Presence::required},
                       {"key", Field::text, Presence::required}});
}

std::expected<void, std::string> check_leftover(const Json& value) {
  return check_record(value, "Leftover",
                      {{"kind", Field::text, Presence::required},
                       {"path", Field::text, Presence::required},
                       {"what", Field::text, Presence::required},
                       {"checked", Field::boolean, Presence::required}});
}

}  // namespace

void register_pending_programs() {
  register_pending({
      {"clean_leftovers", RunMode::task, Guard::none,
       {{"program", Arg::record, check_program}, {"items", Arg::record_list, check_leftover}}},
      {"list_programs", RunMode::task, Guard::none, {}},
      {"program_icons", RunMode::task, Guard::none, {{"programs", Arg::record_list, check_program}}},
      {"program_installed", RunMode::sync, Guard::none, {{"program", Arg::record, check_program}}},
      {"scan_leftovers", RunMode::task, Guard::none, {{"program", Arg::record, check_program}, {"exes", Arg::texts}}},
      {"startup_programs", RunMode::task, Guard::none, {}},
      {"startup_services", RunMode::task, Guard::none, {}},
      {"startup_set_program", RunMode::sync, Guard::none, {{"id", Arg::text}, {"enabled", Arg::boolean}}},
      {"startup_set_service", RunMode::task, Guard::none, {{"name", Arg::text}, {"manual", Arg::boolean}}},
      {"uninstall_program", RunMode::task, Guard::none, {{"program", Arg::record, check_program}}},
  });
}

}  // namespace quorvant::app::pending
