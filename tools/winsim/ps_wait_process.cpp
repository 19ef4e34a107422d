/*
 * Answers a Wait-Process script by polling the given process every 20 ms until it no longer runs.
 * There is no time limit, and a process that is already gone returns 0 at once.
 */
#include <charconv>
#include <chrono>
#include <thread>

#include "platform/process.h"
#include "powershell_scripts.h"

namespace winsim {

std::optional<int> wait_process(std::string_view script) {
  constexpr std::string_view head = "Wait-Process -Id ";
  constexpr std::string_view tail = " -ErrorAction SilentlyContinue";
  if (!script.starts_with(head) || !script.ends_with(tail)) return std::nullopt;
  std::string_view digits = script.substr(head.size(), script.size() - head.size() - tail.size());
  int pid = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  // The number must fill the whole gap between head and tail: "12a", an empty text and 0 are
  // refused.
  if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
  while (quorvant::platform::process_running(pid)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return 0;
}

}  // namespace winsim
