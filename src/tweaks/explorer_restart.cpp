#include "tweaks/explorer_restart.h"

#include "core/command_line.h"
#include "core/text.h"
#include "platform/process.h"
#include "platform/window.h"

namespace quorvant::tweaks {
namespace {

using std::chrono::milliseconds;

constexpr std::uint32_t TASKBAR_RESTART_REQUEST = 0x5B4;
constexpr milliseconds GONE_POLL{200};
constexpr milliseconds RUNNING_POLL{250};

// Runs a Windows tool with every stream on the null device and waits for it; the result is ignored.
void run_quietly(const std::vector<std::string>& argv) {
  auto line = core::build_command_line(argv);
  if (!line) return;
  if (auto proc = platform::spawn({argv[0], *line, {}})) proc->wait();
}

// Checks until `wanted` holds, sleeping `poll` between checks: limit / poll sleeps at most.
bool wait_for(bool wanted, milliseconds limit, milliseconds poll, const ExplorerWaits& waits) {
  long polls = limit / poll;
  for (;;) {
    if (waits.running() == wanted) return true;
    waits.clock->sleep(poll);
    if (--polls <= 0) return waits.running() == wanted;
  }
}

}  // namespace

bool explorer_running() {
  auto line = core::build_command_line({"tasklist.exe", "/fi", "imagename eq explorer.exe", "/nh"});
  if (!line) return false;
  auto out = platform::run_captured({"tasklist.exe", *line, {}});
  if (!out) return false;
  return core::ascii_lower(core::decode_utf8_lossy(out->out)).find("explorer.exe") != std::string::npos;
}

bool wait_explorer_gone(milliseconds limit, const ExplorerWaits& waits) { return wait_for(false, limit, GONE_POLL, waits); }

bool wait_explorer_running(milliseconds limit, const ExplorerWaits& waits) {
  return wait_for(true, limit, RUNNING_POLL, waits);
}

void restart_explorer(const LineSink& sink) {
  restart_explorer(sink, ExplorerWaits{});
}

void restart_explorer(const LineSink& sink, const ExplorerWaits& waits) {
  sink("Перезапуск Проводника…");
  bool gone = false;
  if (auto taskbar = platform::find_window("Shell_TrayWnd")) {
    platform::post_message(*taskbar, TASKBAR_RESTART_REQUEST, 0, 0);
    gone = wait_explorer_gone(milliseconds(4000), waits);
  }
  if (!gone) {
    run_quietly({"taskkill.exe", "/f", "/im", "explorer.exe"});
    wait_explorer_gone(milliseconds(3000), waits);
  }
  // Windows may start the shell again by itself.
  if (wait_explorer_running(milliseconds(1500), waits)) return;
  // Started through runas it gets the basic user's rights instead of the program's administrator rights.
  run_quietly({"runas.exe", "/trustlevel:0x20000", "explorer.exe"});
  if (wait_explorer_running(milliseconds(10000), waits)) return;
  platform::ChildCommand direct{"explorer.exe", "explorer.exe", {}};
  direct.options.out = direct.options.err = platform::Stdio::inherit;
  (void)platform::spawn(direct);  // not waited for; a failure to start is the next check's business
  if (wait_explorer_running(milliseconds(6000), waits)) return;
  sink("[не вышло] Проводник не запустился — нажми Ctrl+Shift+Esc → «Запустить новую задачу» → explorer");
}

}  // namespace quorvant::tweaks
