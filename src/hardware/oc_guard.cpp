#include "hardware/oc_guard.h"

#include <cstdint>
#include <optional>
#include <string>

#include "hardware/fan_claim.h"
#include "hardware/fan_config.h"
#include "hardware/fan_control.h"
#include "hardware/gpu_fan_record.h"
#include "hardware/hw_log.h"
#include "hardware/hwmon.h"
#include "hardware/nvml.h"
#include "hardware/oc_apply.h"
#include "hardware/oc_guard_file.h"
#include "hardware/oc_state.h"
#include "hardware/timing.h"
#include "platform/maintenance_firewall.h"
#include "shell/background.h"
#include "shell/elevation.h"

namespace quorvant::hardware {
namespace {

std::string interruption_text(std::uint64_t recorded_boot) {
  return rebooted_since(recorded_boot) ? "ПК перезагрузился во время мягкого разгона"
                                       : "Quorvant закрылась во время мягкого разгона";
}

void reset_every_nvidia_card() {
  const NvmlLibrary& lib = nvml_library();
  if (!lib.ok) return;
  std::uint32_t count = nvml_device_count(lib);
  for (std::uint32_t i = 0; i < count; ++i) (void)apply_gpu_settings(i, OC_DEFAULTS);
}

void undo_interrupted_step() {
  auto guard = read_oc_guard_file();
  if (!guard) return;  // none, or unreadable: it stays for the next start
  remove_oc_guard_file();
  if (!guard->testing) return;
  std::string message = interruption_text(guard->boot);
  if (!hw_dry_mode()) reset_every_nvidia_card();
  message += " (шаг: " + guard->step + "). Настройки видеокарты возвращены к заводским.";
  set_recovered_message(message);  // after the notice of GPU fans handed back before, if any
}

// What only the copy that holds the fans may do: another running copy's records are its own.
void take_over_fans() {
  // First of all: a GPU fan left at a manual duty has had nothing watching its card's temperature.
  (void)recover_left_gpu_fans();
  undo_interrupted_step();
  if (load_fan_config().enabled) restart_fan_control();
}

}  // namespace

void oc_guard_check() {
  auto claimed = claim_fans();
  if (claimed) take_over_fans();
  if (shell::is_elevated()) {
    platform::remove_left_host_rules();
    platform::ensure_helper_firewall_rule(false, true);
  }
  if (claimed) return;
  hw_log("Запуск: " + claimed.error() + "; отметки о ручном режиме не тронуты");
  shell::start_background("fans-claim-wait", [](std::stop_token stop) {
    while (sleep_unless_stopped(stop, hw_timing().hand_back_retry))
      if (claim_fans()) return take_over_fans();
  });
}

}  // namespace quorvant::hardware
