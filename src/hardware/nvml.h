// The NVIDIA management library (nvml.dll), loaded by name once per process and initialised
// once; every entry point is looked up by name at the moment of use. And GpuState, one NVIDIA
// card's readings and limits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_fwd.h"
#include "platform/dynamic_library.h"

namespace quorvant::hardware {

// An NVML status: 0 is success.
using NvmlReturn = int;
inline constexpr NvmlReturn NVML_SUCCESS = 0;
// The status used for an entry point the loaded library lacks (NVML's own catch-all error).
inline constexpr NvmlReturn NVML_MISSING = 999;

using NvmlDevice = void*;

struct NvmlLibrary {
  bool ok = false;  // loaded, and nvmlInit_v2 returned success
  platform::LibraryHandle module = nullptr;
};

// The process-wide library: the first call loads and initialises it (concurrent first callers
// wait for one another); a failure is final for the life of the process.
const NvmlLibrary& nvml_library();

// As nvml_library, but a library that failed to load or to initialise is tried once more (a driver
// still loading at log-on): for what must not give up on the card, the hand-back of fans left
// manual. Once a try succeeds every caller sees that library.
const NvmlLibrary& nvml_library_retried();

// Tests: the next nvml_library call loads the library again, for the machine now in force. Only
// while nothing uses the library.
void forget_nvml_library();

// The entry point `name`, or nullptr.
void* nvml_symbol(const NvmlLibrary& lib, std::string_view name);

// nvmlDeviceGetCount_v2, or 0 when it is missing or fails.
std::uint32_t nvml_device_count(const NvmlLibrary& lib);
// nvmlDeviceGetCount_v2, or nothing when it is missing or fails (a driver not ready is no driver
// without cards).
std::optional<std::uint32_t> nvml_listed_devices(const NvmlLibrary& lib);
// nvmlDeviceGetUUID: what the driver keeps for the card whatever order it lists the cards in;
// nothing when the entry point is missing, the call fails or the text is no is_card_uuid_text.
std::optional<std::string> nvml_device_uuid(const NvmlLibrary& lib, std::uint32_t index);
// Whether `text` can be a card's UUID: 1 to 95 printable ASCII characters, no blank (it goes into
// records and messages).
bool is_card_uuid_text(std::string_view text);
// nvmlDeviceGetHandleByIndex_v2.
std::optional<NvmlDevice> nvml_device_handle(const NvmlLibrary& lib, std::uint32_t index);
// entry(handle, &result).
std::optional<std::uint32_t> nvml_get_u32(const NvmlLibrary& lib, std::uint32_t index, std::string_view entry);
// entry(handle, argument, &result).
std::optional<std::uint32_t> nvml_get_u32_arg(const NvmlLibrary& lib, std::uint32_t index, std::string_view entry,
                                              std::uint32_t argument);
// entry(handle, &first, &second); the caller reads them as signed or unsigned.
std::optional<std::pair<std::uint32_t, std::uint32_t>> nvml_get_pair(const NvmlLibrary& lib, std::uint32_t index,
                                                                     std::string_view entry);

// NVML's clock-offset structure (version 1).
struct NvmlClockOffset {
  std::uint32_t version;
  std::uint32_t type;    // 0 graphics, 2 memory
  std::uint32_t pstate;  // always 0
  std::int32_t offset;
  std::int32_t min;
  std::int32_t max;
};
inline constexpr std::uint32_t NVML_CLOCK_OFFSET_V1 = 0x01000018;
inline constexpr std::uint32_t CLOCK_GRAPHICS = 0;
inline constexpr std::uint32_t CLOCK_MEMORY = 2;

struct ClockOffset {
  std::int32_t offset;
  std::int32_t min;
  std::int32_t max;
};

// The current offset of a clock domain and its allowed range: nvmlDeviceGetClockOffsets, else
// the older VF-offset pair.
std::optional<ClockOffset> nvml_clock_offset(std::uint32_t index, std::uint32_t clock_type);

// Setters; each answers NVML_MISSING when the loaded library lacks its entry point.
// nvmlDeviceSetClockOffsets, and only when that gives NVML_MISSING, the VF-offset setter.
NvmlReturn nvml_set_clock_offset(NvmlDevice device, std::uint32_t clock_type, std::int32_t offset);
NvmlReturn nvml_set_power_limit(NvmlDevice device, std::uint32_t milliwatts);
// The current acoustic temperature target (threshold type 5).
NvmlReturn nvml_set_temperature_target(NvmlDevice device, std::int32_t celsius);
NvmlReturn nvml_set_fan_speed(NvmlDevice device, std::uint32_t fan, std::uint32_t pct);
NvmlReturn nvml_set_default_fan_speed(NvmlDevice device, std::uint32_t fan);
// Every fan card `index` counts back on the card's automatic control: NVML_SUCCESS only when the
// fan count was read and every fan's call succeeded, else the first failure (NVML_NO_DEVICE for a
// card without a handle); every fan is tried whatever an earlier one answered.
NvmlReturn nvml_fans_to_automatic(std::uint32_t index);
inline constexpr NvmlReturn NVML_NO_DEVICE = -1;

template <class T>
using Range = std::pair<T, T>;  // minimum, maximum

// One NVIDIA card; every reading is filled on its own or left empty.
struct GpuState {
  std::uint32_t index = 0;
  std::string vendor;
  std::string name;
  std::optional<double> temp;
  std::optional<std::uint32_t> core_mhz;
  std::optional<std::uint32_t> mem_mhz;
  std::optional<std::uint32_t> core_max_mhz;
  std::optional<std::uint32_t> mem_max_mhz;
  std::optional<std::uint32_t> load;
  std::optional<std::uint64_t> vram_used_mb;
  std::optional<std::uint64_t> vram_total_mb;
  std::optional<double> power_w;
  std::optional<double> power_limit_w;
  std::optional<double> power_default_w;
  std::optional<double> power_min_w;
  std::optional<double> power_max_w;
  std::optional<std::int32_t> core_offset;
  std::optional<Range<std::int32_t>> core_offset_range;
  std::optional<std::int32_t> mem_offset;
  std::optional<Range<std::int32_t>> mem_offset_range;
  std::optional<std::uint32_t> temp_target;
  std::optional<Range<std::uint32_t>> temp_target_range;
  std::vector<std::uint32_t> fans;  // percent; 0 for a fan that cannot be read
  std::optional<Range<std::uint32_t>> fan_range;
};

// The card's state (the library must be loaded; without it every reading stays empty).
GpuState nvml_gpu_state(std::uint32_t index);

// The JSON object of a state: its keys in field order, an empty reading as null.
Json gpu_state_json(const GpuState& state);

}  // namespace quorvant::hardware
