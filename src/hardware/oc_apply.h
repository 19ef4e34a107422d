// Writing overclock settings to one NVIDIA card through NVML, step by step, with the card's
// factory temperature target recorded before its first change (oc_factory.json).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "hardware/nvml.h"
#include "hardware/oc_settings.h"

namespace quorvant::hardware {

// Fits `settings` to card `index` and writes what differs: core and memory offsets, power limit,
// temperature target, fan mode. Every step runs; the failed ones' lines ("<step>: <reason>") are
// joined by line feeds. "нет драйвера NVIDIA" without NVML, "нет видеокарты" for an index the
// library does not count (nothing is written then), FANS_HELD_ELSEWHERE while another running copy
// holds the fans (fan_claim.h; nothing written). A fixed or curve fan mode is recorded on disk
// before anything is written (gpu_fan_record.h); when that fails its error is the result and the
// card is left alone. When `cancelled` answers true before a write,
// that write and every later one are left out and the result is OC_CANCELLED.
std::expected<void, std::string> apply_gpu_settings(std::uint32_t index, const OcSettings& settings,
                                                    const std::function<bool()>& cancelled = {});

// The error of an apply that a later reset of its card cancelled.
inline constexpr const char* OC_CANCELLED = "Применение отменено: видеокарта сброшена";

// Hands the fans of every card that apply_gpu_settings left at a fixed duty back to the card's
// automatic control, and tries once more the cards whose hand-back failed before: at exit, since
// nothing watches the temperature once the program has ended. A card whose fans did not all go
// back stays on record for the next start, and the log says so. The clocks and the power limit
// stay as they are.
void hand_back_fixed_fans();

// Every fan of card `index` back on the card's automatic control (the fan count read afresh).
// Error: "нет видеокарты", or the line of "Авто-режим вентилятора" for the first failure.
std::expected<void, std::string> gpu_fans_to_automatic(std::uint32_t index);

// apply_gpu_settings with OC_DEFAULTS.
std::expected<void, std::string> reset_gpu_settings(std::uint32_t index);

// The card's state; a blank one (no readings, no fans, empty name and vendor, index 0) without NVML.
GpuState nvidia_card_state(std::uint32_t index);

// Whether one step's NVML call succeeded; error: the step's line for the user.
std::expected<void, std::string> check_nvml_step(std::string_view step, NvmlReturn result);

// The factory temperature target recorded for a card (by NVML index and name), if any.
std::optional<std::uint32_t> factory_temp_target(std::uint32_t index, std::string_view name);

// A card the soft-overclock search can drive.
class GpuCard {
 public:
  virtual ~GpuCard() = default;
  virtual GpuState state() = 0;
  virtual std::expected<void, std::string> apply(const OcSettings& settings) = 0;
  virtual std::expected<void, std::string> reset() = 0;
};

class NvidiaCard : public GpuCard {
 public:
  explicit NvidiaCard(std::uint32_t index) : index_(index) {}
  GpuState state() override { return nvidia_card_state(index_); }
  std::expected<void, std::string> apply(const OcSettings& settings) override { return apply_gpu_settings(index_, settings); }
  std::expected<void, std::string> reset() override { return reset_gpu_settings(index_); }

 private:
  std::uint32_t index_;
};

// The simulated card of dry mode: nothing reaches the hardware. Its settings are the dry card
// state (oc_state.h), which starts as the reset values: apply fits the settings to the real card's
// information and stores them, reset stores OC_DEFAULTS, state() is the real information with
// the stored offsets laid over the offsets it has.
class DryCard : public GpuCard {
 public:
  explicit DryCard(std::uint32_t index);
  GpuState state() override;
  std::expected<void, std::string> apply(const OcSettings& settings) override;
  std::expected<void, std::string> reset() override;

 private:
  std::uint32_t index_;
};

}  // namespace quorvant::hardware
