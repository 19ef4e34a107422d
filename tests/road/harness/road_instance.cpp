// One copy of the program for the whole-road tests: every subsystem's commands, driven one JSON
// line at a time over standard input and output.
//   in:  {"id": N, "cmd": name, "args": value}
//   out: {"reply": N, "ok": value} or {"reply": N, "err": text}, and {"event": name, "payload": value}
// The machine root, LOCALAPPDATA and the elevation come from the environment the harness sets.
// At the end of its input it runs the program's own exit steps for maintenance mode and the
// helper's session, then ends with 0.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

#include "app/all_commands.h"
#include "core/json.h"
#include "remote/helper_session.h"
#include "remote/host_mode.h"
#include "shell/command.h"
#include "shell/data_dir.h"
#include "shell/events.h"

namespace {

using quorvant::Json;

// One write per line, so replies and events from several threads never interleave.
void print_line(const Json& line) {
  static std::mutex mutex;
  std::string text = quorvant::core::to_compact(line) + "\n";
  std::lock_guard held(mutex);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void dispatch(const std::string& line) {
  auto request = quorvant::core::parse_json_strict(line, "request");
  if (!request || !request->is_object() || !(*request)["cmd"].is_string()) {
    print_line(Json{{"reply", nullptr}, {"err", "bad request: " + line}});
    return;
  }
  Json id = (*request)["id"];
  std::string name = (*request)["cmd"].get<std::string>();
  Json args = request->contains("args") ? (*request)["args"] : Json::object();
  // The arguments go over as JSON text, as the desktop bridge hands them over.
  bool known = quorvant::shell::dispatch_command(
      name, quorvant::shell::Payload::text(quorvant::core::to_compact(args)), [id](quorvant::shell::CommandResult result) {
        print_line(result ? Json{{"reply", id}, {"ok", *result}} : Json{{"reply", id}, {"err", result.error()}});
      });
  if (!known) print_line(Json{{"reply", id}, {"err", "Command " + name + " not found"}});
}

}  // namespace

int main() {
  quorvant::shell::resolve_start_up_paths();
  quorvant::app::register_all_commands();
  quorvant::shell::set_event_sink([](std::string_view name, const Json& payload) {
    print_line(Json{{"event", std::string(name)}, {"payload", payload}});
  });
  print_line(Json{{"event", "ready"}, {"payload", nullptr}});
  for (std::string line; std::getline(std::cin, line);)
    if (!line.empty()) dispatch(line);
  quorvant::remote::host_stop_for_exit();
  quorvant::remote::client_disconnect_at_exit();
  std::fflush(stdout);
  // Jobs still running (a reconnect thread, the network runtime) end with the process.
  std::_Exit(0);
}
