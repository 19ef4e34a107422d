#include "hardware/oc.h"

#include <map>
#include <memory>
#include <mutex>

#include "core/json.h"
#include "core/try.h"
#include "hardware/display_adapters.h"
#include "hardware/fan_claim.h"
#include "hardware/exit_gate.h"
#include "hardware/gpu_fan_curve.h"
#include "hardware/hwmon.h"
#include "hardware/json_values.h"
#include "hardware/nvml.h"
#include "hardware/oc_apply.h"
#include "hardware/oc_clamp.h"
#include "hardware/oc_state.h"
#include "platform/fs.h"
#include "shell/data_dir.h"
#include "shell/elevation.h"

namespace quorvant::hardware {
namespace {

// The overview lists the NVIDIA cards first, in NVML order, so a position below the device
// count is that card's NVML index.
std::expected<std::uint32_t, std::string> nvidia_index(std::uint32_t gpu) {
  const NvmlLibrary& lib = nvml_library();
  if (!lib.ok) return std::unexpected("нет драйвера NVIDIA");
  if (gpu >= nvml_device_count(lib)) return std::unexpected("Разгон доступен только для видеокарт NVIDIA");
  return gpu;
}

// One lock per card position: an apply and a reset of the same card never interleave, so after a
// reset has replied no apply of that card is half done.
std::mutex& card_lock(std::uint32_t gpu) {
  static std::mutex guard;
  static std::map<std::uint32_t, std::unique_ptr<std::mutex>> locks;  // under guard; never shrinks
  std::lock_guard lock(guard);
  auto& slot = locks[gpu];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

// The arrival of the latest reset of each card position. An apply that arrived before it is
// cancelled: whether it has not started yet or is writing, nothing of it reaches the card after
// the reset.
std::mutex resets_lock;
std::map<std::uint32_t, std::uint64_t> reset_arrivals;  // under resets_lock

void note_reset(std::uint32_t gpu, std::uint64_t arrival) {
  if (arrival == 0) return;
  std::lock_guard lock(resets_lock);
  auto& latest = reset_arrivals[gpu];
  latest = std::max(latest, arrival);
}

bool reset_since(std::uint32_t gpu, std::uint64_t arrival) {
  if (arrival == 0) return false;
  std::lock_guard lock(resets_lock);
  auto it = reset_arrivals.find(gpu);
  return it != reset_arrivals.end() && it->second > arrival;
}

Json gpu_entry(std::string vendor, std::string name, bool supported, Json note, Json state) {
  Json j = Json::object();
  j["vendor"] = std::move(vendor);
  j["name"] = std::move(name);
  j["supported"] = supported;
  j["note"] = std::move(note);
  j["state"] = std::move(state);
  return j;
}

}  // namespace

Json oc_info_body() {
  Json gpus = Json::array();
  const NvmlLibrary& lib = nvml_library();
  if (lib.ok) {
    std::uint32_t count = nvml_device_count(lib);
    for (std::uint32_t i = 0; i < count; ++i) {
      GpuState state = nvml_gpu_state(i);
      if (hw_dry_mode()) {
        if (auto dry = dry_settings()) {
          if (state.core_offset) state.core_offset = dry->core_offset;
          if (state.mem_offset) state.mem_offset = dry->mem_offset;
        }
      }
      gpus.push_back(gpu_entry("nvidia", state.name, true, nullptr, gpu_state_json(state)));
    }
  }
  for (const auto& a : amd_intel_adapters(display_class_entries()))
    gpus.push_back(gpu_entry(a.vendor, a.name, false, adapter_note(a.vendor), nullptr));

  Json profiles = Json::array();
  for (const auto& p : load_oc_profiles()) profiles.push_back(profile_json(p));
  auto [applied, recovered] = applied_and_recovered();

  Json info = Json::object();
  info["gpus"] = std::move(gpus);
  info["dry"] = hw_dry_mode();
  info["elevated"] = shell::is_elevated();
  info["profiles"] = std::move(profiles);
  info["applied"] = applied ? oc_settings_json(*applied) : Json(nullptr);
  info["recovered"] = optional_json(recovered);
  info["softRunning"] = soft_oc_running.load();
  info["limits"] = {{"core", {OC_OFFSET_LIMITS.core_min, OC_OFFSET_LIMITS.core_max}},
                    {"mem", {OC_OFFSET_LIMITS.mem_min, OC_OFFSET_LIMITS.mem_max}}};
  return info;
}

std::expected<OcSettings, std::string> oc_apply_body(std::uint32_t gpu, const OcSettings& settings,
                                                    std::uint64_t arrival) {
  if (soft_oc_running.load()) return std::unexpected("Идёт мягкий разгон — дождись конца или останови его");
  auto work = TRY(enter_hw_work());
  std::lock_guard card(card_lock(gpu));
  auto cancelled = [gpu, arrival] { return reset_since(gpu, arrival); };
  if (cancelled()) return std::unexpected(OC_CANCELLED);
  bool dry = hw_dry_mode();
  // Dry mode needs no driver: the settings are fitted to a blank card then.
  GpuState state;
  if (!dry || nvml_library().ok) {
    auto index = TRY(nvidia_index(gpu));
    state = nvidia_card_state(index);
  }
  TRY(offset_ranges_meet_limits(state));
  OcSettings fitted = clamp_oc_settings(settings, state);
  if (dry) {
    if (cancelled()) return std::unexpected(OC_CANCELLED);
    set_dry_settings(fitted);
    set_applied_settings(fitted);
    return fitted;
  }
  TRY(apply_gpu_settings(gpu, fitted, cancelled));
  set_applied_settings(fitted == OC_DEFAULTS ? std::nullopt : std::optional<OcSettings>(fitted));
  return fitted;
}

std::expected<void, std::string> oc_reset_body(std::uint32_t gpu, std::uint64_t arrival) {
  if (!hw_dry_mode()) TRY(claim_fans());  // nothing of another running copy's is undone
  soft_oc_cancel.exchange(true);
  note_reset(gpu, arrival);  // before the card's lock: an apply that holds it stops at its next write
  std::lock_guard card(card_lock(gpu));
  set_applied_settings(std::nullopt);
  set_dry_settings(std::nullopt);
  (void)platform::remove_file(shell::data_file_path("oc_guard.json"));
  if (hw_dry_mode()) return {};
  // Whatever the position turns out to be, no curve worker keeps a fan driven after a reset.
  stop_gpu_fan_curve_and_wait();
  auto index = TRY(nvidia_index(gpu));
  return reset_gpu_settings(index);
}

}  // namespace quorvant::hardware
