// Performance and disk diagnostics: its commands, its settings record and what the shell calls in it.
#include "app/pending/pending.h"
#include "app/seams.h"

namespace quorvant::perf {

void fps_shutdown() {}
// Reads no file: the result is the member initialisers of FpsConfig, so on_ready receives
// "Shift+F11" as the hotkey.
FpsConfig load_fps_config() { return {}; }
// Ignores the hotkey and starts no thread, so setup can call it unconditionally.
void hotkey_thread(const std::string&) {}
void set_fps_app(platform::Desktop&) {}

}  // namespace quorvant::perf

namespace quorvant::app::pending {

using shell::RunMode;

namespace {

// Six fields are required, so the page must send the whole record and not just the changed
// settings. Only "seen" may be absent, and a null there is still a type error.
std::expected<void, std::string> check_fps_config(const Json& value) {
  return check_record(value, "FpsConfig",
                      {{"metrics", Field::texts, Presence::required},
                       {"corner", Field::text, Presence::required},
                       {"scale", Field::number, Presence::required},
                       {"opacity", Field::number, Presence::required},
                       {"hotkey", Field::text, Presence::required},
                       {"csv", Field::boolean, Presence::required},
                       {"seen", Field::texts, Presence::defaulted}});
}

}  // namespace

void register_pending_perf() {
  register_pending({
      {"disk_health", RunMode::task, Guard::none, {}},
      {"fps_config", RunMode::sync, Guard::none, {}},
      {"fps_overlay", RunMode::task, Guard::installed_first, {{"show", Arg::boolean}}},
      {"fps_overlay_layout", RunMode::task, Guard::none, {{"width", Arg::number}, {"height", Arg::number}}},
      {"fps_set_config", RunMode::sync, Guard::none, {{"config", Arg::record, check_fps_config}}},
      {"fps_start", RunMode::sync, Guard::installed_first, {}},
      {"fps_status", RunMode::task, Guard::installed_first, {}},
      {"fps_stop", RunMode::sync, Guard::none, {}},
      {"measure_system", RunMode::task, Guard::none, {}},
      {"stress_start", RunMode::thread, Guard::none,
       {{"cpu", Arg::boolean},
        {"ram", Arg::boolean},
        {"disk", Arg::boolean},
        {"minutes", Arg::u64},
        {"drive", Arg::text}}},
      {"stress_stop", RunMode::sync, Guard::none, {}},
  });
}

}  // namespace quorvant::app::pending
