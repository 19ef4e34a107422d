#include "hardware/oc_apply.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

#include "core/json.h"
#include "core/json_record.h"
#include "hardware/fan_claim.h"
#include "hardware/gpu_fan_curve.h"
#include "hardware/gpu_fan_record.h"
#include "hardware/hw_log.h"
#include "hardware/oc_clamp.h"
#include "hardware/oc_state.h"
#include "platform/fs.h"
#include "platform/regular_file.h"
#include "shell/data_dir.h"

namespace quorvant::hardware {
namespace {

constexpr const char* FACTORY_FILE = "oc_factory.json";

constexpr double POWER_TOLERANCE_W = 0.5;

// One card's record in oc_factory.json: {"index","name","temp_target"}, the target it had
// before the program first changed it.
struct FactoryRecord {
  std::uint32_t index;
  std::string name;
  std::uint32_t temp_target;
};

// The records of oc_factory.json; a missing, unreadable or invalid file holds none.
std::vector<FactoryRecord> load_factory() {
  auto text = platform::read_regular_file(shell::data_file_path(FACTORY_FILE), platform::RECORD_SIZE_LIMIT);
  if (!text) return {};
  auto json = core::parse_json_strict(*text, FACTORY_FILE);
  if (!json) return {};
  auto doc = core::JsonDocument::of(*json);
  auto top = core::JsonRecord::at_path(doc, doc.root(), "", "struct Factory");
  const core::JsonNode* cards = top.array("cards");
  std::vector<FactoryRecord> out;
  for (size_t i = 0; cards && i < cards->children.size() && top; ++i) {
    auto r = core::JsonRecord::at_path(doc, cards->children[i], top.path_of("cards", i), "struct FactoryCard");
    FactoryRecord record{r.u32("index"), r.text("name"), r.u32("temp_target")};
    if (!r) return {};
    out.push_back(std::move(record));
  }
  if (!top) return {};
  return out;
}

// Records the card's current target once, before its first change. Best effort.
void remember_factory_target(std::uint32_t index, const GpuState& state) {
  if (!state.temp_target || factory_temp_target(index, state.name)) return;
  std::vector<FactoryRecord> records = load_factory();
  records.push_back({index, state.name, *state.temp_target});
  Json cards = Json::array();
  for (const auto& r : records) cards.push_back(Json{{"index", r.index}, {"name", r.name}, {"temp_target", r.temp_target}});
  (void)platform::write_file_atomic(shell::data_file_path(FACTORY_FILE), core::to_pretty(Json{{"cards", cards}}));
}

std::uint32_t saturate_milliwatts(double watts) {
  double mw = std::round(watts * 1000.0);
  if (!(mw > 0)) return 0;
  if (mw >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(mw);
}

// Collects the error lines of the steps.
class StepLog {
 public:
  StepLog(std::uint32_t index, const std::function<bool()>& cancelled) : index_(index), cancelled_(cancelled) {}

  // Whether a reset has cancelled the apply; from then on nothing more is written.
  bool cancelled() {
    if (!cancelled_was_ && cancelled_) cancelled_was_ = cancelled_();
    return cancelled_was_;
  }

  // Runs `call` with the card's handle; a missing handle is the line "нет видеокарты".
  template <class Call>
  void run(std::string_view step, Call call) {
    if (cancelled()) return;
    auto device = nvml_device_handle(nvml_library(), index_);
    if (!device) {
      lines_.push_back("нет видеокарты");
      return;
    }
    if (auto done = check_nvml_step(step, call(*device)); !done) lines_.push_back(std::move(done.error()));
  }

  void fail(std::string_view step, const std::string& reason) { lines_.push_back(std::string(step) + ": " + reason); }
  void add(std::string line) { lines_.push_back(std::move(line)); }

  std::expected<void, std::string> result() const {
    if (cancelled_was_) return std::unexpected(OC_CANCELLED);
    if (lines_.empty()) return {};
    std::string text;
    for (const auto& l : lines_) text += (text.empty() ? "" : "\n") + l;
    return std::unexpected(text);
  }

 private:
  std::uint32_t index_;
  const std::function<bool()>& cancelled_;
  bool cancelled_was_ = false;
  std::vector<std::string> lines_;
};

// The holds this apply took on the card's fans before its steps (gpu_fan_record.h).
struct FanHolds {
  bool new_fixed = false;  // a fixed duty, where the card had none
  bool curve = false;      // handed on to the curve worker
};

std::expected<FanHolds, std::string> hold_manual_fans(std::uint32_t index, const FanMode& fan, const GpuState& state) {
  FanHolds held;
  if (std::holds_alternative<FanCurve>(fan)) {
    TRY(hold_gpu_fans(index, FanHolder::curve));
    held.curve = true;
  } else if (std::holds_alternative<FanFixed>(fan) && !state.fans.empty() &&
             !gpu_cards_held(FanHolder::fixed).contains(index)) {
    TRY(hold_gpu_fans(index, FanHolder::fixed));
    held.new_fixed = true;
  }
  return held;
}

// The fan step: the curve worker, a fixed duty or automatic. Holds not used are let go.
void write_fan_mode(std::uint32_t index, const OcSettings& c, const GpuState& state, StepLog& steps, FanHolds held) {
  auto fans = static_cast<std::uint32_t>(state.fans.size());
  if (steps.cancelled()) {
    if (held.curve) release_gpu_fans(index, FanHolder::curve);
    if (held.new_fixed) release_gpu_fans(index, FanHolder::fixed);
    return;
  }
  if (const auto* curve = std::get_if<FanCurve>(&c.fan)) {
    if (auto started = start_gpu_fan_curve(index, curve->points); !started) {
      release_gpu_fans(index, FanHolder::curve);
      return steps.fail("Кривая вентиляторов", started.error());
    }
    release_gpu_fans(index, FanHolder::fixed);  // the curve drives the fans now
    return;
  }
  // The old worker hands its fans back first, so its restore cannot undo what is set here.
  stop_gpu_fan_curve_and_wait();
  if (const auto* fixed = std::get_if<FanFixed>(&c.fan)) {
    for (std::uint32_t fan = 0; fan < fans; ++fan)
      steps.run("Обороты вентилятора", [&](NvmlDevice d) { return nvml_set_fan_speed(d, fan, fixed->pct); });
    return;
  }
  if (steps.cancelled()) return;
  // Fans on record leave it only once every one of them is back (the count read afresh).
  if (gpu_fans_on_record(index)) {
    if (auto back = hand_back_gpu_fans(index, FanHolder::fixed); !back) steps.add(back.error());
    return;
  }
  for (std::uint32_t fan = 0; fan < fans; ++fan)
    steps.run("Авто-режим вентилятора", [&](NvmlDevice d) { return nvml_set_default_fan_speed(d, fan); });
}

}  // namespace

std::expected<void, std::string> check_nvml_step(std::string_view step, NvmlReturn result) {
  std::string s(step);
  switch (result) {
    case NVML_SUCCESS: return {};
    case 2: return std::unexpected(s + ": значение вне допустимого (NVML_ERROR_INVALID_ARGUMENT)");
    case 3: return std::unexpected(s + ": недоступно для этой карты (NVML_ERROR_NOT_SUPPORTED)");
    case 4: return std::unexpected(s + ": нужны права администратора (NVML_ERROR_NO_PERMISSION)");
    case NVML_MISSING: return std::unexpected(s + ": нет в этой версии драйвера");
    default: return std::unexpected(s + ": ошибка NVML " + std::to_string(result));
  }
}

std::optional<std::uint32_t> factory_temp_target(std::uint32_t index, std::string_view name) {
  for (const auto& r : load_factory())
    if (r.index == index && r.name == name) return r.temp_target;
  return std::nullopt;
}

GpuState nvidia_card_state(std::uint32_t index) {
  if (!nvml_library().ok) return GpuState{};
  return nvml_gpu_state(index);
}

std::expected<void, std::string> apply_gpu_settings(std::uint32_t index, const OcSettings& settings,
                                                    const std::function<bool()>& cancelled) {
  const NvmlLibrary& lib = nvml_library();
  if (!lib.ok) return std::unexpected("нет драйвера NVIDIA");
  if (index >= nvml_device_count(lib)) return std::unexpected("нет видеокарты");
  TRY(claim_fans());  // another running copy's fans are left alone
  GpuState state = nvml_gpu_state(index);
  OcSettings c = clamp_oc_settings(settings, state);
  remember_factory_target(index, state);
  // A manual duty is on record before anything of this apply reaches the card.
  const FanHolds held = TRY(hold_manual_fans(index, c.fan, state));

  StepLog steps(index, cancelled);
  if (state.core_offset && *state.core_offset != c.core_offset)
    steps.run("Смещение частоты ядра", [&](NvmlDevice d) { return nvml_set_clock_offset(d, CLOCK_GRAPHICS, c.core_offset); });
  if (state.mem_offset && *state.mem_offset != c.mem_offset)
    steps.run("Смещение частоты памяти", [&](NvmlDevice d) { return nvml_set_clock_offset(d, CLOCK_MEMORY, c.mem_offset); });
  if (state.power_default_w) {
    double target_w = c.power_pct * *state.power_default_w / 100.0;
    if (!state.power_limit_w || std::abs(*state.power_limit_w - target_w) > POWER_TOLERANCE_W)
      steps.run("Лимит мощности", [&](NvmlDevice d) { return nvml_set_power_limit(d, saturate_milliwatts(target_w)); });
  }
  std::optional<std::uint32_t> target = c.temp_limit ? c.temp_limit : factory_temp_target(index, state.name);
  if (target && state.temp_target != target)
    steps.run("Температурный лимит",
              [&](NvmlDevice d) { return nvml_set_temperature_target(d, static_cast<std::int32_t>(*target)); });

  write_fan_mode(index, c, state, steps, held);
  return steps.result();
}

void hand_back_fixed_fans() {
  // A card that fails here waits with the others for one more try.
  for (std::uint32_t index : gpu_cards_held(FanHolder::fixed)) (void)hand_back_gpu_fans(index, FanHolder::fixed);
  if (auto back = hand_back_waiting_gpu_fans(); !back)
    hw_log("Выход: вентиляторы видеокарты не возвращены в автоматический режим (" + back.error() +
           "), отметка оставлена для следующего запуска");
}

std::expected<void, std::string> gpu_fans_to_automatic(std::uint32_t index) {
  NvmlReturn result = nvml_fans_to_automatic(index);
  if (result == NVML_NO_DEVICE) return std::unexpected("нет видеокарты");
  return check_nvml_step("Авто-режим вентилятора", result);
}

std::expected<void, std::string> reset_gpu_settings(std::uint32_t index) { return apply_gpu_settings(index, OC_DEFAULTS); }

DryCard::DryCard(std::uint32_t index) : index_(index) {}

GpuState DryCard::state() {
  GpuState state = nvidia_card_state(index_);
  OcSettings stored = dry_settings().value_or(OC_DEFAULTS);
  if (state.core_offset) state.core_offset = stored.core_offset;
  if (state.mem_offset) state.mem_offset = stored.mem_offset;
  return state;
}

std::expected<void, std::string> DryCard::apply(const OcSettings& settings) {
  set_dry_settings(clamp_oc_settings(settings, nvidia_card_state(index_)));
  return {};
}

std::expected<void, std::string> DryCard::reset() {
  set_dry_settings(OC_DEFAULTS);
  return {};
}

}  // namespace quorvant::hardware
