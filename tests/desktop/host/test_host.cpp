// The desktop application as the product runs it, with a test page script and a line protocol on
// standard output for the GUI tests: desktop_test_host <script.js> <snapshot.png>.
// The script reports through window.quorvantTest.report(text):
//   "print:<text>"   prints "page <text>";
//   "emit:<name>"    sends the event <name> with {"from":"test"} through the back end's emitter;
//   "visible"        prints "visible 1" or "visible 0" for the main window;
//   "tray:<id>"      acts as if the tray menu item <id> was chosen;
//   "snapshot"       saves the main window's picture to <snapshot.png>, prints "snapshot ok" and
//                    ends the program with code 0.
// Each exit step prints "exit <step>" before it runs; the first line is "pid <process id>".
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "app/app.h"
#include "core/json.h"
#include "platform/process.h"
#include "shell/data_dir.h"
#include "shell/events.h"

namespace {

using namespace quorvant;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::function<void()> announced(const char* name, std::function<void()> step) {
  return [name, step] {
    say(std::string("exit ") + name);
    step();
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: desktop_test_host <script.js> <snapshot.png>\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string snapshot = argv[2];
  shell::resolve_start_up_paths();

  say("pid " + std::to_string(platform::current_pid()));
  app::DesktopStart start;
  app::ExitSteps steps = app::default_exit_steps();
  start.exit_steps = {announced("fps_shutdown", steps.fps_shutdown), announced("stop_hw_helper", steps.stop_hw_helper),
                      announced("host_stop", steps.host_stop), announced("client_disconnect", steps.client_disconnect)};
  start.page_scripts = {script};
  start.on_test_report = [snapshot](platform::Desktop& desktop, app::DesktopApp& app, std::string_view text) {
    if (text.starts_with("print:")) {
      say("page " + std::string(text.substr(6)));
    } else if (text.starts_with("emit:")) {
      shell::emit_event(text.substr(5), Json{{"from", "test"}});
    } else if (text == "visible") {
      say(std::string("visible ") + (desktop.is_visible("main") ? "1" : "0"));
    } else if (text.starts_with("tray:")) {
      app.on_tray_menu(desktop, text.substr(5));
    } else if (text == "snapshot") {
      desktop.save_snapshot("main", snapshot, [&desktop](std::optional<std::string> error) {
        say(error ? "snapshot error " + *error : "snapshot ok");
        desktop.exit(0);
      });
    }
  };
  int code = app::run_desktop_app(start);
  std::fflush(nullptr);
  std::_Exit(code);
}
