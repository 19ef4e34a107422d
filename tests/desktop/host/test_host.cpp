// The desktop application as the product runs it, with a test page script and a line protocol on
// standard output for the GUI tests: desktop_test_host <script.js> <snapshot.png>.
// The script reports through window.quorvantTest.report(text):
//   "print:<text>"   prints "page <text>";
//   "emit:<name>"    sends the event <name> with {"from":"test"} through the back end's emitter;
//   "visible:<0|1>"  prints "visible 1" or "visible 0" for the main window once it is shown (1) or
//                    hidden (0), or as it is after a minute;
//   "tray:<id>"      acts as if the tray menu item <id> was chosen;
//   "snapshot"       saves the main window's picture to <snapshot.png>, prints "snapshot ok" and
//                    ends the program with code 0;
//   "exec:<command>" runs the shell command (xdotool, xprop, ...) on the test's display and prints
//                    "exec <code> <its output on one line>";
//   "screen"         saves the whole screen beside <snapshot.png> as <snapshot>-screen.png and
//                    prints "screen ok" (or "screen error");
//   "grab:<hotkey>"  grabs the combination as another client would and prints "grab 1" or "grab 0";
//   "held:<hotkey>"  prints "held 1" when some client holds the combination, else "held 0";
//   "chatter"        once the exit begins, sends events from another thread without pause until
//                    the process ends, as late replies and the events of running jobs do.
// What "visible:", "exec:", "screen", "grab:" and "held:" print also goes to the page as the event
// "test-output", so that a page can wait for a condition.
// Each exit step prints "exit <step>" before it runs; the first line is "pid <process id>".
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <gdk/gdk.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "app/app.h"
#include "core/command_line.h"
#include "perf/fps_hotkey.h"
#include "platform/process.h"
#include "core/json.h"
#include "shell/data_dir.h"
#include "shell/events.h"

namespace {

using namespace quorvant;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// An answer the page waits for.
void answer(const std::string& line) {
  say(line);
  (void)shell::emit_event("test-output", Json(line));
}

// "exec <code> <output>", the output's lines joined by blanks.
std::string run_shell(const std::string& command) {
  std::vector<std::string> argv{"/bin/sh", "-c", command};
  auto run = platform::run_captured({argv[0], core::build_command_line(argv).value_or(""), {}});
  if (!run) return "exec -1 " + run.error();
  std::string out = run->out;
  for (char& c : out)
    if (c == '\n' || c == '\r') c = ' ';
  return "exec " + std::to_string(run->exit_code) + " " + out;
}

bool save_screen(const std::string& path) {
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  if (!shot) return false;
  bool saved = gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(shot);
  return saved;
}

// Showing and hiding take effect once the window system has handled them: on a busy machine that
// is later than any fixed pause, so the page asks for the state it expects and waits for this.
void answer_visible_when(platform::Desktop& desktop, bool wanted) {
  struct Wait {
    platform::Desktop* desktop;
    bool wanted;
    std::chrono::steady_clock::time_point deadline;
  };
  auto* wait = new Wait{&desktop, wanted, std::chrono::steady_clock::now() + std::chrono::minutes(1)};
  g_timeout_add(
      50,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Wait*>(data);
        bool visible = w->desktop->is_visible("main");
        if (visible != w->wanted && std::chrono::steady_clock::now() < w->deadline) return G_SOURCE_CONTINUE;
        answer(std::string("visible ") + (visible ? "1" : "0"));
        delete w;
        return G_SOURCE_REMOVE;
      },
      wait);
}

std::promise<void> exit_begun;
std::shared_future<void> exit_begun_seen = exit_begun.get_future().share();

void start_chatter() {
  std::thread([] {
    exit_begun_seen.wait();
    for (;;) (void)shell::emit_event("test-chatter", Json(1));
  }).detach();
}

std::function<void()> announced(const char* name, std::function<void()> step) {
  return [name, step] {
    if (exit_begun_seen.wait_for(std::chrono::seconds(0)) != std::future_status::ready) exit_begun.set_value();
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
    } else if (text == "visible:0" || text == "visible:1") {
      answer_visible_when(desktop, text.back() == '1');
    } else if (text.starts_with("tray:")) {
      app.on_tray_menu(desktop, text.substr(5));
    } else if (text.starts_with("exec:")) {
      answer(run_shell(std::string(text.substr(5))));
    } else if (text == "screen") {
      std::string path = snapshot.substr(0, snapshot.size() - std::min<std::size_t>(snapshot.size(), 4)) + "-screen.png";
      answer(save_screen(path) ? "screen ok" : "screen error");
    } else if (text.starts_with("grab:")) {
      auto hotkey = perf::parse_hotkey(text.substr(5));
      static std::unique_ptr<platform::HotkeyQueue> other;  // held until the program ends
      other = desktop.create_hotkey_queue();
      answer(std::string("grab ") + (hotkey && other && other->register_hotkey(7, hotkey->modifiers, hotkey->key) ? "1" : "0"));
    } else if (text.starts_with("held:")) {
      auto hotkey = perf::parse_hotkey(text.substr(5));
      auto probe = desktop.create_hotkey_queue();
      bool free = hotkey && probe && probe->register_hotkey(8, hotkey->modifiers, hotkey->key);
      if (free) probe->unregister_hotkey(8);
      answer(std::string("held ") + (free ? "0" : "1"));
    } else if (text == "chatter") {
      start_chatter();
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
