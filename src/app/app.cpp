#include "app/app.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "app/all_commands.h"
#include "cli/cli.h"
#include "core/json.h"
#include "platform/thread.h"
#include "shell/app_exit.h"
#include "shell/data_dir.h"
#include "shell/events.h"
#include "shell/main_thread.h"

namespace quorvant::app {
namespace {

constexpr std::size_t CONTEXT_STACK = 8 * 1024 * 1024;
constexpr int FATAL = 101;

// The road from any thread to the running desktop. Once the desktop is gone, what still comes
// along (a late reply, an event of a job that runs on) is dropped.
struct DesktopGate {
  std::mutex mutex;
  platform::Desktop* desktop = nullptr;

  void post(std::move_only_function<void(platform::Desktop&)> job, const std::shared_ptr<DesktopGate>& self) {
    std::lock_guard lock(mutex);
    if (!desktop) return;
    desktop->post([self, job = std::move(job)]() mutable {
      platform::Desktop* target = nullptr;
      {
        std::lock_guard lock(self->mutex);
        target = self->desktop;
      }
      if (target) job(*target);
    });
  }
};

// Connects the shell's seams (main-thread jobs, page events, the exit request) to the desktop
// for as long as it runs, and the test channel when there is one.
class ConnectedApp final : public DesktopApp {
 public:
  ConnectedApp(const DesktopStart& start, const AppContext& context)
      : DesktopApp(context.tray, start.setup, start.exit_steps), on_test_report_(start.on_test_report) {}

  ~ConnectedApp() override {
    shell::set_app_exit_handler(nullptr);
    shell::set_event_sink(nullptr);
    close_gate();
  }

  std::expected<void, std::string> on_ready(platform::Desktop& desktop) override {
    {
      std::lock_guard lock(gate_->mutex);
      gate_->desktop = &desktop;
    }
    auto gate = gate_;
    shell::set_main_thread_poster([gate](shell::MainThreadJob job) {
      gate->post([job = std::move(job)](platform::Desktop&) mutable { job(); }, gate);
    });
    shell::set_event_sink([gate](std::string_view name, const Json& payload) {
      // Called on the main thread already (through the poster above).
      std::lock_guard lock(gate->mutex);
      if (gate->desktop) gate->desktop->send_event(name, core::to_compact(payload));
    });
    shell::set_app_exit_handler([gate](int code) {
      gate->post([code](platform::Desktop& d) { d.exit(code); }, gate);
    });
    auto ready = DesktopApp::on_ready(desktop);
    if (!ready) close_gate();
    return ready;
  }

  // The loop ends when this returns and the desktop goes with it, while replies and events of
  // other threads may still come along.
  void on_exit(platform::Desktop& desktop) override {
    DesktopApp::on_exit(desktop);
    close_gate();
  }

  void on_test_report(platform::Desktop& desktop, std::string_view text) override {
    if (on_test_report_) on_test_report_(desktop, *this, text);
  }

 private:
  void close_gate() {
    std::lock_guard lock(gate_->mutex);
    gate_->desktop = nullptr;
  }

  std::shared_ptr<DesktopGate> gate_ = std::make_shared<DesktopGate>();
  std::function<void(platform::Desktop&, DesktopApp&, std::string_view)> on_test_report_;
};

}  // namespace

int run_desktop_app(const DesktopStart& start) {
  register_all_commands();

  // The context holds the whole configuration and the asset table; it gets a large stack.
  std::optional<std::expected<AppContext, std::string>> made;
  auto thread = platform::run_on_thread_with_stack("app-context", CONTEXT_STACK, [&] { made = start.create_context(); });
  if (!thread) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", thread.error().c_str());
    std::abort();
  }
  if (!*made) {
    std::fprintf(stderr, "error while creating the application context: %s\n", made->error().c_str());
    return FATAL;
  }
  AppContext& context = **made;
  context.desktop.page_scripts = start.page_scripts;

  ConnectedApp app(start, context);
  auto code = platform::run_desktop(context.desktop, app);
  if (!code) {
    std::fprintf(stderr, "error while running the application: %s\n", code.error().c_str());
    return FATAL;
  }
  return *code;
}

void run_app() {
  // The machine root and the data directory are found (and created) here, once; later calls only read them.
  shell::resolve_start_up_paths();
  // A mode flag among the arguments: one job, one document, and no window, tray or thread at all.
  if (cli::CliOutcome cli = cli::run_cli(); cli.handled) {
    std::fflush(nullptr);
    std::exit(cli.exit_code);
  }
  int code = run_desktop_app(DesktopStart{});
  // Jobs may still run on their own threads: they end with the process, unwound by nothing.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace quorvant::app
