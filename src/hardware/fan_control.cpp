#include "hardware/fan_control.h"

#include <charconv>
#include <cmath>
#include <mutex>
#include <set>
#include <stop_token>

#include "core/json.h"
#include "core/try.h"
#include "hardware/fan_config.h"
#include "hardware/exit_gate.h"
#include "hardware/hw_log.h"
#include "hardware/hwmon.h"
#include "hardware/oc_clamp.h"
#include "hardware/stop_flag.h"
#include "hardware/timing.h"
#include "shell/background.h"

namespace quorvant::hardware {
namespace {

using namespace std::chrono_literals;
using Rules = std::map<std::string, FanRule>;

constexpr size_t CONTROL_ID_MAX = 119;
constexpr double RESEND_STEP = 1.0;
constexpr double LOWEST_READING = 1.0;
// A fan driven at this duty or more (or at its control's minimum, if higher) should turn.
constexpr double STALL_CHECK_DUTY = 30.0;
// The shortest wait for an answer while a fan is driven: less would end a companion that answers.
constexpr std::chrono::milliseconds ANSWER_FLOOR{200};

std::mutex worker_lock;
StopFlagPtr fan_worker_stop;  // under worker_lock

std::mutex targets_lock;
std::optional<std::map<std::string, double>> targets;  // under targets_lock

// Replaces the targets; a worker passes its flag, and a worker told to stop publishes nothing,
// so a restart's clearing cannot be undone by the old worker's last cycle.
void publish_fan_targets(std::optional<std::map<std::string, double>> next, const StopFlag* worker = nullptr) {
  std::lock_guard lock(targets_lock);
  if (worker && worker->requested()) return;
  targets = std::move(next);
}

// The worker's hand-back may wait on the companion for each control it returns.
std::chrono::milliseconds fan_hand_back_wait() {
  HwTiming t = hw_timing();
  return t.cycle + t.answer_timeout + 1s;
}

struct ControlInfo {
  double min;
  bool gpu;
};

// The last command sent to a control: a confirmed duty (with the companion epoch it was confirmed
// in), or handed back.
struct LastCommand {
  bool handed_back;
  double duty;
  std::uint64_t epoch = 0;
};

// "set <id> 45.0": the duty with one digit after the point, whatever the locale.
std::string set_request(const std::string& id, double duty) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, duty, std::chars_format::fixed, 1);
  return "set " + id + " " + std::string(buf, ec == std::errc() ? end : buf);
}

class FanWorker {
 public:
  FanWorker(Rules rules, StopFlagPtr flag) : rules_(std::move(rules)), flag_(std::move(flag)) {}

  void run(StopFlagPtr previous) {
    if (previous) previous->wait_finished(fan_hand_back_wait());
    HwTiming timing = hw_timing();
    if (!flag_->requested()) {
      do {
        run_once(timing);
      } while (!flag_->sleep_for(timing.cycle));
    }
    note_companion_hand_back();
    bool driven = false;
    for (auto& [id, last] : last_)
      if (!last.handed_back) driven |= !fan_control_default(id);
    flag_->set_holding(driven);
    flag_->mark_finished();
  }

 private:
  // A refused, empty, unreadable or missing answer gives no reading; a driven fan goes back to
  // automatic once it has had none for the unread limit, and the rules take it again when
  // readings return.
  void run_once(const HwTiming& timing) {
    hand_back_unread(timing);
    // The reading is the companion's as it was asked: its own 10 s count from the request. A list
    // that had to start a companion first counts from its answer, as the new companion's count
    // begins with the request it read, not with its start.
    auto asked = timing.clock->now();
    auto epoch = companion_epoch();
    auto snapshot = hw_list(request_limit(timing, false));
    if (companion_epoch() != epoch) asked = timing.clock->now();
    if (snapshot && snapshot->ok) run_cycle(*snapshot, asked);
    hand_back_unread(timing);
    note_companion_hand_back();
    bool holding = false;
    for (const auto& [id, last] : last_) holding |= !last.handed_back;
    flag_->set_holding(holding);
  }

  // A companion that left on its own handed back what it was told to drive: nothing is left to
  // hand back, and the duty is sent again with the next cycle.
  void note_companion_hand_back() {
    for (auto& [id, last] : last_)
      if (!last.handed_back && companion_handed_back(last.epoch)) last = {true, 0};
  }

  // While a fan is driven, no request outlasts its hand-back, all within one deadline counted
  // from the earliest driven fan's last usable reading: a companion that has not answered by the
  // unread limit (the hand-back's own "default": half the time left after it) has its input
  // closed, so that it hands the fan back itself, and is ended by the hand-back deadline.
  std::optional<RequestLimit> request_limit(const HwTiming& timing, bool hand_back) const {
    std::optional<platform::MonoTime> seen;
    for (const auto& [id, last] : last_)
      if (!last.handed_back) seen = std::min(seen.value_or(platform::MonoTime::max()), seen_.at(id));
    if (!seen) return std::nullopt;
    auto now = timing.clock->now();
    auto until = [&](std::chrono::milliseconds after) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(*seen + after - now);
    };
    // Past the deadline the hand-back is late whatever it does: it gets the ordinary bounds.
    if (until(timing.hand_back_deadline) <= 0ms) return std::nullopt;
    auto answer = hand_back ? (timing.unread_limit + timing.hand_back_deadline) / 2 : timing.unread_limit;
    // So does a hand-back asked after its own answer time, when the companion that did not answer
    // was ended at the deadline's last second: a new one must start to take it, and one ended
    // before it could would leave the fan driven.
    if (hand_back && until(answer) <= 0ms) return std::nullopt;
    return RequestLimit{std::max(until(answer), ANSWER_FLOOR), until(timing.hand_back_deadline)};
  }

  void hand_back_unread(const HwTiming& timing) {
    auto now = timing.clock->now();
    bool any = false;
    for (auto& [id, last] : last_) {
      if (last.handed_back || now - seen_.at(id) < timing.unread_limit) continue;
      // A companion whose input was closed when it did not answer has handed it back already.
      if (!companion_handed_back(last.epoch)) (void)fan_control_default(id, request_limit(timing, true));
      last = {true, 0};
      any = true;
    }
    if (any)
      hw_log("Вентиляторы платы: показаний нет " +
             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timing.unread_limit).count()) +
             " с, вентиляторы возвращены в автоматический режим");
  }

  void run_cycle(const Snapshot& snapshot, platform::MonoTime now) {
    std::map<std::string, ControlInfo> controls;
    for (const auto& p : all_sensors(snapshot.hardware)) {
      const Sensor& s = p.sensor;
      if (s.type != "Control") continue;
      double min = s.control && s.control->min ? *s.control->min : 0.0;
      controls[s.id] = {min, p.hardware.get().type.starts_with("Gpu")};
    }
    std::map<std::string, double> cycle_targets;
    for (const auto& [id, rule] : rules_) {
      auto control = controls.find(id);
      if (control == controls.end() || control->second.gpu || stalled_.contains(id)) continue;
      auto target = target_of(id, rule, control->second, snapshot);
      if (target) {
        seen_[id] = now;
        cycle_targets[id] = *target;
        send_target(id, *target);
        watch_for_stall(id, control->second, snapshot);
      } else {
        auto last = last_.find(id);
        if (last == last_.end() || !last->second.handed_back) (void)fan_control_default(id);
        last_[id] = {true, 0};
      }
    }
    publish_fan_targets(std::move(cycle_targets), flag_.get());
  }

  // A fan driven well above where it starts that reads 0 rpm cycle after cycle is stuck or not
  // where the rule thinks: it goes back to automatic for the rest of this worker's life.
  void watch_for_stall(const std::string& id, const ControlInfo& control, const Snapshot& snapshot) {
    auto last = last_.find(id);
    if (last == last_.end() || last->second.handed_back || last->second.duty < std::max(control.min, STALL_CHECK_DUTY))
      return void(still_[id] = 0);
    auto rpm = find_sensor_value(snapshot.hardware, fan_sensor_id(id));
    if (!rpm || *rpm != 0) return void(still_[id] = 0);
    if (++still_[id] < HAND_BACK_AFTER_CYCLES) return;
    int duty = static_cast<int>(last->second.duty);
    (void)fan_control_default(id);
    last->second = {true, 0};
    stalled_.insert(id);
    hw_log("Вентилятор " + id + ": 0 об/мин при " + std::to_string(duty) + " % " +
           std::to_string(HAND_BACK_AFTER_CYCLES) + " циклов подряд, возвращён в автоматический режим");
  }

  std::optional<double> target_of(const std::string& id, const FanRule& rule, const ControlInfo& control,
                                  const Snapshot& snapshot) {
    if (rule.mode == "fixed") return clamp_or_upper(rule.pct, control.min, 100.0);
    if (rule.mode != "curve") return std::nullopt;
    auto reading = find_sensor_value(snapshot.hardware, rule.sensor);
    if (!reading || !(*reading > LOWEST_READING)) return std::nullopt;
    double used = apply_hysteresis(*reading, remembered_[id]);
    std::vector<CurvePoint> points = rule.points;
    sort_curve(points);
    return clamp_or_upper(curve_duty(points, used), control.min, 100.0);
  }

  void send_target(const std::string& id, double t) {
    auto last = last_.find(id);
    // A companion replaced, or one left without requests for long, may have handed the fan back.
    bool send = last == last_.end() || last->second.handed_back || std::abs(last->second.duty - t) >= RESEND_STEP ||
                last->second.epoch != companion_epoch();
    if (!send || !valid_control_id(id) || flag_->requested()) return;
    flag_->set_holding(true);  // the companion may take the duty even if its answer is lost
    auto answer = hw_request(set_request(id, t), request_limit(hw_timing(), false));
    if (answer && companion_confirmed(*answer)) last_[id] = {false, t, companion_epoch()};
  }

  Rules rules_;
  StopFlagPtr flag_;
  std::map<std::string, std::optional<double>> remembered_;
  std::map<std::string, LastCommand> last_;
  std::map<std::string, int> still_;  // cycles in a row a driven fan read 0 rpm
  std::set<std::string> stalled_;     // handed back for standing still
  std::map<std::string, platform::MonoTime> seen_;  // a control's last usable reading
};

StopFlagPtr take_worker_flag() {
  std::lock_guard lock(worker_lock);
  StopFlagPtr flag = std::exchange(fan_worker_stop, nullptr);
  if (flag) flag->request();
  return flag;
}

}  // namespace

std::expected<void, std::string> valid_control_id(std::string_view id) {
  auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("/-_.{}").find(c) != std::string_view::npos;
  };
  if (id.empty() || id.size() > CONTROL_ID_MAX || id.front() != '/') return std::unexpected("неверный датчик");
  for (char c : id)
    if (!allowed(c)) return std::unexpected("неверный датчик");
  return {};
}

std::expected<void, std::string> fan_control_default(std::string_view id, std::optional<RequestLimit> limit) {
  TRY(valid_control_id(id));
  const std::string answer = TRY(hw_request("default " + std::string(id), limit));
  auto json = TRY(core::parse_json_strict(answer, "answer"));
  if (json.is_object()) {
    auto ok = json.find("ok");
    if (ok != json.end() && ok->is_boolean() && ok->get<bool>()) return {};
    auto error = json.find("error");
    if (error != json.end() && error->is_string()) return std::unexpected(error->get<std::string>());
  }
  return std::unexpected("не получилось");
}

std::optional<std::map<std::string, double>> fan_targets() {
  std::lock_guard lock(targets_lock);
  return targets;
}

void forget_fan_targets() { publish_fan_targets(std::nullopt); }

void stop_fan_control_and_wait() { (void)stop_fan_control_within(fan_hand_back_wait()); }

bool stop_fan_control_within(std::chrono::milliseconds limit) {
  StopFlagPtr flag = take_worker_flag();
  if (!flag) return true;
  (void)flag->wait_finished(std::min(limit, fan_hand_back_wait()));
  // One that has already handed every fan back (readings failed) leaves nothing driven, even while
  // it still waits on the companion; one that has ended may have failed to.
  return !flag->holding();
}

void restart_fan_control() {
  StopFlagPtr previous = take_worker_flag();
  FanConfig config = load_fan_config();
  const FanProfile* active = nullptr;
  if (config.active)
    for (const auto& p : config.profiles)
      if (p.name == *config.active) {
        active = &p;
        break;
      }
  if (active && config.enabled) {
    auto flag = std::make_shared<StopFlag>();
    StopFlagPtr displaced;
    {
      // The exit step closes the gate before it takes the flag: a worker either starts before
      // that and is stopped by it, or does not start.
      std::lock_guard lock(worker_lock);
      if (hw_exiting()) return;
      displaced = std::exchange(fan_worker_stop, flag);
    }
    if (displaced) displaced->request();  // a restart that raced this one
    auto loop = [worker = FanWorker(active->fans, flag), flag, previous](std::stop_token stop) mutable {
      std::stop_callback on_stop(stop, [flag] { flag->request(); });
      worker.run(previous);
    };
    shell::start_background("fan-control", std::move(loop));
    return;
  }
  publish_fan_targets(std::nullopt);
  auto snapshot = hw_list();
  if (!snapshot) return;
  for (const auto& p : all_sensors(snapshot->hardware)) {
    const Sensor& s = p.sensor;
    if (s.type == "Control" && !p.hardware.get().type.starts_with("Gpu") && s.control && s.control->mode == "Software")
      (void)fan_control_default(s.id);
  }
}

}  // namespace quorvant::hardware
