#include "hardware/shutdown.h"

#include <algorithm>

#include "hardware/exit_gate.h"
#include "hardware/fan_control.h"
#include "hardware/gpu_fan_curve.h"
#include "hardware/hw_log.h"
#include "hardware/hwmon.h"
#include "hardware/oc_apply.h"
#include "hardware/soft_oc.h"
#include "hardware/timing.h"
#include "platform/clock.h"

namespace quorvant::hardware {

using namespace std::chrono_literals;

void shutdown_hardware() {
  const std::chrono::milliseconds budget = hw_timing().exit_budget;
  platform::Deadline deadline(budget);
  auto left = [&] { return deadline.left(); };
  // The companion hands the board fans back as its input closes: it gets the whole budget for
  // that, beside the card's hand-back, whatever request the fan loop is stuck in.
  release_companion_at_exit();
  // A soft search under way hands its card back to the factory values itself once cancelled.
  if (!stop_soft_oc_within(std::min(left(), budget / 2))) hw_log("Выход: мягкий разгон не вернул видеокарту к заводским настройкам вовремя");
  if (!close_hw_work(deadline.at())) hw_log("Выход: применение настроек видеокарты не закончилось вовремя");
  // Both loops are told at once: the card's hand-back needs no companion, so a hung companion
  // must not use up its time.
  StopFlagPtr curve = stop_gpu_fan_curve();
  // The fan loop can no longer ask the companion; it gets half the time left to end, noting what
  // the companion has handed back meanwhile.
  bool board_back = stop_fan_control_within(left() / 2);
  if (curve && !curve->wait_finished(left() / 2))
    hw_log("Выход: вентиляторы видеокарты не возвращены в автоматический режим вовремя");
  // A fixed duty set through the card stays there after the program; nothing would follow the
  // temperature then.
  hand_back_fixed_fans();
  if (!stop_hw_helper_within(left()) && !board_back)
    hw_log("Выход: вентиляторы платы не возвращены в автоматический режим вовремя, помощник датчиков завершён");
}

}  // namespace quorvant::hardware
