#include "hardware/oc_guard.h"

#include <cstdint>
#include <string>

#include "hardware/fan_config.h"
#include "hardware/fan_control.h"
#include "hardware/hwmon.h"
#include "hardware/nvml.h"
#include "hardware/oc_apply.h"
#include "hardware/oc_guard_file.h"
#include "hardware/oc_state.h"
#include "platform/boot_time.h"
#include "platform/maintenance_firewall.h"
#include "shell/elevation.h"

namespace quorvant::hardware {
namespace {

// Two readings of one boot's time differ by rounding and clock corrections; this much means
// another boot.
constexpr std::uint64_t REBOOT_AFTER_SECS = 121;

std::string interruption_text(std::uint64_t recorded_boot) {
  std::uint64_t now = platform::boot_time_secs();
  std::uint64_t difference = now > recorded_boot ? now - recorded_boot : recorded_boot - now;
  return difference >= REBOOT_AFTER_SECS ? "ПК перезагрузился во время мягкого разгона"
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
  set_recovered_message(message + " (шаг: " + guard->step + "). Настройки видеокарты возвращены к заводским.");
}

}  // namespace

void oc_guard_check() {
  if (shell::is_elevated()) {
    (void)platform::firewall_rules({});
    platform::ensure_helper_firewall_rule(false, true);
  }
  undo_interrupted_step();
  if (load_fan_config().enabled) restart_fan_control();
}

}  // namespace quorvant::hardware
