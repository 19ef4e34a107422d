// Restarting Windows Explorer after a tweak whose settings Explorer reads only when it starts:
// end it politely (the taskbar's restart request), then by force, and make sure a new one runs.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/clock.h"

namespace quorvant::tweaks {

// Receives the lines a tweak run reports, one at a time.
using LineSink = std::function<void(std::string)>;

// Whether a process named explorer.exe runs (tasklist.exe, case ignored); false when tasklist
// cannot be run.
bool explorer_running();

// What the waits do: one check whether Explorer runs, and the sleep between two checks (the waits
// count their polls, so only the clock's sleep is used). The product's checks start tasklist.exe
// and its sleeps are real; tests replace the clock, and where
// the count of polls is their subject also the check, so that dozens of polls cost neither time
// nor a process start each, however busy the machine is.
struct ExplorerWaits {
  std::shared_ptr<platform::Clock> clock = platform::system_clock();
  std::function<bool()> running = explorer_running;
};

// Gives the sink "Перезапуск Проводника…", ends Explorer and starts it again: Windows may do that
// itself, else runas with the basic-user trust level, else a direct start. Only when none works
// does the sink get the failure line with the way to start Explorer by hand. Never fails.
void restart_explorer(const LineSink& sink);
void restart_explorer(const LineSink& sink, const ExplorerWaits& waits);

// True once Explorer is seen not running (resp. running) within `limit`: polls every 200 ms
// (resp. 250 ms), limit / interval polls, so 4000 ms means at most 21 checks and 20 sleeps.
bool wait_explorer_gone(std::chrono::milliseconds limit, const ExplorerWaits& waits);
bool wait_explorer_running(std::chrono::milliseconds limit, const ExplorerWaits& waits);

}  // namespace quorvant::tweaks
