/*
 * Reaches NVML by loading nvml.dll at run time and looking up each function by name, so a driver
 * lacking one costs a single reading or setting and not the program's start. One shared library
 * record, chosen under a lock, is handed out by reference. Readers take a card index, resolve the
 * function and the device handle, and return an empty optional when any step fails; setters mostly
 * take a handle and return NVML's code, or NVML_MISSING without the function. nvml_gpu_state
 * combines the readers into one record, which gpu_state_json writes out.
 */
#include "hardware/nvml.h"

#include <algorithm>
#include <mutex>

#include "core/json.h"
#include "core/text.h"
#include "hardware/json_values.h"

namespace quorvant::hardware {
namespace {

using GetU32 = NvmlReturn (*)(NvmlDevice, std::uint32_t*);
using GetU32Arg = NvmlReturn (*)(NvmlDevice, std::uint32_t, std::uint32_t*);
using GetPair = NvmlReturn (*)(NvmlDevice, std::uint32_t*, std::uint32_t*);
using GetI32 = NvmlReturn (*)(NvmlDevice, std::int32_t*);
using GetOffsets = NvmlReturn (*)(NvmlDevice, NvmlClockOffset*);
using GetName = NvmlReturn (*)(NvmlDevice, char*, std::uint32_t);

// NVML fills this through a pointer, so the order and width of the fields must stay those of its
// own record. Both are percentages.
struct Utilization {
  std::uint32_t gpu;
  std::uint32_t memory;
};
using GetUtilization = NvmlReturn (*)(NvmlDevice, Utilization*);

// NVML's memory record, version 1: three 64-bit byte counts.
struct Memory {
  std::uint64_t total;
  std::uint64_t free;
  std::uint64_t used;
};
using GetMemory = NvmlReturn (*)(NvmlDevice, Memory*);

constexpr std::uint32_t NAME_BUFFER = 96;
constexpr std::uint32_t UUID_BUFFER = 96;  // NVML_DEVICE_UUID_V2_BUFFER_SIZE
// These three are NVML's temperature threshold numbers, passed as the threshold argument: the
// lowest and highest allowed target and the one now set.
constexpr std::uint32_t THRESHOLD_ACOUSTIC_MIN = 4;
constexpr std::uint32_t THRESHOLD_ACOUSTIC_CURRENT = 5;
constexpr std::uint32_t THRESHOLD_ACOUSTIC_MAX = 6;

// The cast is unchecked: `Fn` must match the signature of the function called `name`. The result
// is null when the library is not ready or lacks the function, so it has to be tested before the
// call.
template <class Fn>
Fn entry(const NvmlLibrary& lib, std::string_view name) {
  return reinterpret_cast<Fn>(nvml_symbol(lib, name));
}

// Keeps an absent reading absent; 250000 mW becomes 250.0 W.
std::optional<double> watts(std::optional<std::uint32_t> milliwatts) {
  if (!milliwatts) return std::nullopt;
  return *milliwatts / 1000.0;
}

}  // namespace

namespace {

std::mutex library_lock;
bool library_loaded = false;  // under library_lock
// Each record is written under library_lock before `library` points at it, then only read.
NvmlLibrary first_load;
NvmlLibrary later_load;  // a retry's that succeeded
// Points at `first_load` or `later_load`, whichever record callers are given now.
const NvmlLibrary* library = &first_load;  // under library_lock

NvmlLibrary load_nvml() {
  NvmlLibrary lib;
  auto module = platform::load_library("nvml.dll");
  if (!module) return lib;
  lib.module = *module;
  // Looked up directly because nvml_symbol refuses a record whose `ok` is still false. When
  // initialisation fails the module stays recorded, but `ok` keeps its functions out of use.
  auto init = reinterpret_cast<NvmlReturn (*)()>(platform::library_symbol(lib.module, "nvmlInit_v2"));
  lib.ok = init && init() == NVML_SUCCESS;
  return lib;
}

// Under library_lock.
const NvmlLibrary& loaded_library() {
  if (!library_loaded) {
    first_load = load_nvml();
    library = &first_load;
    // Set after a failed load too, so ordinary callers get the same failed record back without
    // loading again; only nvml_library_retried tries once more.
    library_loaded = true;
  }
  return *library;
}

}  // namespace

const NvmlLibrary& nvml_library() {
  std::lock_guard lock(library_lock);
  return loaded_library();
}

const NvmlLibrary& nvml_library_retried() {
  std::lock_guard lock(library_lock);
  if (loaded_library().ok || library == &later_load) return *library;
  // The retry goes into a local first and is published only on success. It gets a record of its
  // own because earlier callers may still be reading `first_load` without the lock. A failed retry
  // changes nothing, and the next call tries again.
  if (NvmlLibrary again = load_nvml(); again.ok) {
    later_load = again;
    library = &later_load;
  }
  return *library;
}

// Only clears the flag: the next lookup loads into `first_load` and points `library` back at it.
// The module is not unloaded here.
void forget_nvml_library() {
  std::lock_guard lock(library_lock);
  library_loaded = false;
}

void* nvml_symbol(const NvmlLibrary& lib, std::string_view name) {
  if (!lib.ok) return nullptr;
  return platform::library_symbol(lib.module, name);
}

// Gives 0 both for no cards and for a count that could not be read; nvml_listed_devices keeps the
// two apart.
std::uint32_t nvml_device_count(const NvmlLibrary& lib) { return nvml_listed_devices(lib).value_or(0); }

std::optional<std::uint32_t> nvml_listed_devices(const NvmlLibrary& lib) {
  auto fn = entry<NvmlReturn (*)(std::uint32_t*)>(lib, "nvmlDeviceGetCount_v2");
  std::uint32_t count = 0;
  if (!fn || fn(&count) != NVML_SUCCESS) return std::nullopt;
  return count;
}

std::optional<NvmlDevice> nvml_device_handle(const NvmlLibrary& lib, std::uint32_t index) {
  auto fn = entry<NvmlReturn (*)(std::uint32_t, NvmlDevice*)>(lib, "nvmlDeviceGetHandleByIndex_v2");
  NvmlDevice device = nullptr;
  if (!fn || fn(index, &device) != NVML_SUCCESS) return std::nullopt;
  return device;
}

std::optional<std::string> nvml_device_uuid(const NvmlLibrary& lib, std::uint32_t index) {
  auto fn = entry<GetName>(lib, "nvmlDeviceGetUUID");
  // Without the UUID function the handle is not asked for, and the empty handle then ends the call
  // below.
  auto device = fn ? nvml_device_handle(lib, index) : std::nullopt;
  char text[UUID_BUFFER] = {};
  if (!device || fn(*device, text, UUID_BUFFER) != NVML_SUCCESS) return std::nullopt;
  // The search stops at the buffer's end, so a text without a terminator is not read past it. Such
  // a text is 96 characters long and is_card_uuid_text, which takes at most 95, refuses it.
  std::string uuid(text, std::find(text, text + UUID_BUFFER, '\0'));
  if (!is_card_uuid_text(uuid)) return std::nullopt;
  return uuid;
}

// Accepts only visible ASCII, codes 33 to 126, so spaces and control characters fail. Bytes from
// 128 up fail whether `char` is signed or not: as negatives at the first comparison, otherwise at
// the second.
bool is_card_uuid_text(std::string_view text) {
  return !text.empty() && text.size() < UUID_BUFFER &&
         std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 127; });
}

// `name` must be a function taking a device and one unsigned output. A reading of 0 is returned as
// a value, distinct from the empty result of a failure.
std::optional<std::uint32_t> nvml_get_u32(const NvmlLibrary& lib, std::uint32_t index, std::string_view name) {
  auto fn = entry<GetU32>(lib, name);
  if (!fn) return std::nullopt;
  auto device = nvml_device_handle(lib, index);
  std::uint32_t value = 0;
  if (!device || fn(*device, &value) != NVML_SUCCESS) return std::nullopt;
  return value;
}

// As nvml_get_u32, for functions with a selector between the device and the output, such as a
// clock type, a threshold or a fan number.
std::optional<std::uint32_t> nvml_get_u32_arg(const NvmlLibrary& lib, std::uint32_t index, std::string_view name,
                                              std::uint32_t argument) {
  auto fn = entry<GetU32Arg>(lib, name);
  if (!fn) return std::nullopt;
  auto device = nvml_device_handle(lib, index);
  std::uint32_t value = 0;
  if (!device || fn(*device, argument, &value) != NVML_SUCCESS) return std::nullopt;
  return value;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> nvml_get_pair(const NvmlLibrary& lib, std::uint32_t index,
                                                                     std::string_view name) {
  auto fn = entry<GetPair>(lib, name);
  if (!fn) return std::nullopt;
  auto device = nvml_device_handle(lib, index);
  std::uint32_t first = 0, second = 0;
  if (!device || fn(*device, &first, &second) != NVML_SUCCESS) return std::nullopt;
  return std::pair(first, second);
}

std::optional<ClockOffset> nvml_clock_offset(std::uint32_t index, std::uint32_t clock_type) {
  const NvmlLibrary& lib = nvml_library();
  auto device = nvml_device_handle(lib, index);
  if (!device) return std::nullopt;
  // The record-based function is tried first. If it is absent or fails for whatever reason, the
  // older per-clock functions below are asked.
  if (auto fn = entry<GetOffsets>(lib, "nvmlDeviceGetClockOffsets")) {
    NvmlClockOffset record{NVML_CLOCK_OFFSET_V1, clock_type, 0, 0, 0, 0};
    if (fn(*device, &record) == NVML_SUCCESS) return ClockOffset{record.offset, record.min, record.max};
  }
  bool graphics = clock_type == CLOCK_GRAPHICS;
  auto get = entry<GetI32>(lib, graphics ? "nvmlDeviceGetGpcClkVfOffset" : "nvmlDeviceGetMemClkVfOffset");
  std::int32_t offset = 0;
  if (!get || get(*device, &offset) != NVML_SUCCESS) return std::nullopt;
  auto range = nvml_get_pair(lib, index, graphics ? "nvmlDeviceGetGpcClkMinMaxVfOffset" : "nvmlDeviceGetMemClkMinMaxVfOffset");
  // An offset whose limits cannot be read is dropped as well, so a result comes with its range.
  if (!range) return std::nullopt;
  // The pair reader stores signed limits as unsigned bits, and the cast restores them: 4294966296
  // becomes -1000.
  return ClockOffset{offset, static_cast<std::int32_t>(range->first), static_cast<std::int32_t>(range->second)};
}

NvmlReturn nvml_set_clock_offset(NvmlDevice device, std::uint32_t clock_type, std::int32_t offset) {
  const NvmlLibrary& lib = nvml_library();
  NvmlReturn result = NVML_MISSING;
  if (auto fn = entry<GetOffsets>(lib, "nvmlDeviceSetClockOffsets")) {
    NvmlClockOffset record{NVML_CLOCK_OFFSET_V1, clock_type, 0, offset, 0, 0};
    result = fn(device, &record);
  }
  // Only a missing function leads to the older call. Another failure is the driver's answer and is
  // returned as it is.
  if (result != NVML_MISSING) return result;
  auto vf = entry<NvmlReturn (*)(NvmlDevice, std::int32_t)>(
      lib, clock_type == CLOCK_GRAPHICS ? "nvmlDeviceSetGpcClkVfOffset" : "nvmlDeviceSetMemClkVfOffset");
  return vf ? vf(device, offset) : NVML_MISSING;
}

NvmlReturn nvml_set_power_limit(NvmlDevice device, std::uint32_t milliwatts) {
  auto fn = entry<NvmlReturn (*)(NvmlDevice, std::uint32_t)>(nvml_library(), "nvmlDeviceSetPowerManagementLimit");
  return fn ? fn(device, milliwatts) : NVML_MISSING;
}

// NVML takes the value by pointer, hence the address of the local parameter. Only the current
// acoustic threshold is set, not its limits.
NvmlReturn nvml_set_temperature_target(NvmlDevice device, std::int32_t celsius) {
  auto fn = entry<NvmlReturn (*)(NvmlDevice, std::uint32_t, std::int32_t*)>(nvml_library(), "nvmlDeviceSetTemperatureThreshold");
  return fn ? fn(device, THRESHOLD_ACOUSTIC_CURRENT, &celsius) : NVML_MISSING;
}

// Puts the fan under manual control at `pct` percent, where it stays until
// nvml_set_default_fan_speed returns it to the driver's own control.
NvmlReturn nvml_set_fan_speed(NvmlDevice device, std::uint32_t fan, std::uint32_t pct) {
  auto fn = entry<NvmlReturn (*)(NvmlDevice, std::uint32_t, std::uint32_t)>(nvml_library(), "nvmlDeviceSetFanSpeed_v2");
  return fn ? fn(device, fan, pct) : NVML_MISSING;
}

NvmlReturn nvml_set_default_fan_speed(NvmlDevice device, std::uint32_t fan) {
  auto fn = entry<NvmlReturn (*)(NvmlDevice, std::uint32_t)>(nvml_library(), "nvmlDeviceSetDefaultFanSpeed_v2");
  return fn ? fn(device, fan) : NVML_MISSING;
}

// A failing fan does not stop the loop, so the remaining ones are still handed back, and the first
// failure is what is returned. If fans 1 and 2 of three fail, fan 0 is automatic and the code is
// fan 1's. A card reporting no fans gives success.
NvmlReturn nvml_fans_to_automatic(std::uint32_t index) {
  const NvmlLibrary& lib = nvml_library();
  auto device = nvml_device_handle(lib, index);
  if (!device) return NVML_NO_DEVICE;
  auto count_fans = entry<GetU32>(lib, "nvmlDeviceGetNumFans");
  std::uint32_t fans = 0;
  NvmlReturn result = count_fans ? count_fans(*device, &fans) : NVML_MISSING;
  if (result != NVML_SUCCESS) return result;
  for (std::uint32_t fan = 0; fan < fans; ++fan)
    if (NvmlReturn r = nvml_set_default_fan_speed(*device, fan); r != NVML_SUCCESS && result == NVML_SUCCESS) result = r;
  return result;
}

// Each reading stands alone: one that fails leaves its field unset and the rest are still taken,
// so even an unreachable card yields a record with its index and vendor.
GpuState nvml_gpu_state(std::uint32_t index) {
  const NvmlLibrary& lib = nvml_library();
  GpuState s;
  s.index = index;
  s.vendor = "nvidia";

  if (auto fn = entry<GetMemory>(lib, "nvmlDeviceGetMemoryInfo")) {
    Memory memory{};
    if (auto device = nvml_device_handle(lib, index); device && fn(*device, &memory) == NVML_SUCCESS) {
      // Bytes to mebibytes, rounded down: 8589934592 >> 20 is 8192.
      s.vram_used_mb = memory.used >> 20;
      s.vram_total_mb = memory.total >> 20;
    }
  }
  if (auto fn = entry<GetUtilization>(lib, "nvmlDeviceGetUtilizationRates")) {
    Utilization util{};
    if (auto device = nvml_device_handle(lib, index); device && fn(*device, &util) == NVML_SUCCESS) s.load = util.gpu;
  }
  auto fan_count = nvml_get_u32(lib, index, "nvmlDeviceGetNumFans");
  if (auto r = nvml_get_pair(lib, index, "nvmlDeviceGetMinMaxFanSpeed")) s.fan_range = *r;
  if (auto r = nvml_get_pair(lib, index, "nvmlDeviceGetPowerManagementLimitConstraints")) {
    s.power_min_w = r->first / 1000.0;
    s.power_max_w = r->second / 1000.0;
  }
  if (auto o = nvml_clock_offset(index, CLOCK_GRAPHICS)) {
    s.core_offset = o->offset;
    s.core_offset_range = Range<std::int32_t>(o->min, o->max);
  }
  if (auto o = nvml_clock_offset(index, CLOCK_MEMORY)) {
    s.mem_offset = o->offset;
    s.mem_offset_range = Range<std::int32_t>(o->min, o->max);
  }
  if (auto fn = entry<GetName>(lib, "nvmlDeviceGetName")) {
    char name[NAME_BUFFER] = {};
    if (auto device = nvml_device_handle(lib, index); device && fn(*device, name, NAME_BUFFER) == NVML_SUCCESS)
      s.name = core::decode_utf8_lossy(std::string_view(name, std::find(name, name + NAME_BUFFER, '\0') - name));
  }
  // Sensor 0 is the GPU die, the `argument` NVML expects here.
  if (auto t = nvml_get_u32_arg(lib, index, "nvmlDeviceGetTemperature", 0)) s.temp = static_cast<double>(*t);
  s.core_mhz = nvml_get_u32_arg(lib, index, "nvmlDeviceGetClockInfo", CLOCK_GRAPHICS);
  s.mem_mhz = nvml_get_u32_arg(lib, index, "nvmlDeviceGetClockInfo", CLOCK_MEMORY);
  s.core_max_mhz = nvml_get_u32_arg(lib, index, "nvmlDeviceGetMaxClockInfo", CLOCK_GRAPHICS);
  s.mem_max_mhz = nvml_get_u32_arg(lib, index, "nvmlDeviceGetMaxClockInfo", CLOCK_MEMORY);
  s.power_w = watts(nvml_get_u32(lib, index, "nvmlDeviceGetPowerUsage"));
  s.power_limit_w = watts(nvml_get_u32(lib, index, "nvmlDeviceGetPowerManagementLimit"));
  s.power_default_w = watts(nvml_get_u32(lib, index, "nvmlDeviceGetPowerManagementDefaultLimit"));
  s.temp_target = nvml_get_u32_arg(lib, index, "nvmlDeviceGetTemperatureThreshold", THRESHOLD_ACOUSTIC_CURRENT);
  auto low = nvml_get_u32_arg(lib, index, "nvmlDeviceGetTemperatureThreshold", THRESHOLD_ACOUSTIC_MIN);
  auto high = nvml_get_u32_arg(lib, index, "nvmlDeviceGetTemperatureThreshold", THRESHOLD_ACOUSTIC_MAX);
  // Set only when both ends were read, since half a range would bound nothing.
  if (low && high) s.temp_target_range = Range<std::uint32_t>(*low, *high);
  if (fan_count)
    for (std::uint32_t fan = 0; fan < *fan_count; ++fan)
      s.fans.push_back(nvml_get_u32_arg(lib, index, "nvmlDeviceGetFanSpeed_v2", fan).value_or(0));
  return s;
}

// Writes every key whether or not its reading exists; an absent range becomes null through
// pair_json. The key names are what a reader of this JSON depends on.
Json gpu_state_json(const GpuState& s) {
  Json j = Json::object();
  j["index"] = s.index;
  j["vendor"] = s.vendor;
  j["name"] = s.name;
  j["temp"] = optional_json(s.temp);
  j["coreMhz"] = optional_json(s.core_mhz);
  j["memMhz"] = optional_json(s.mem_mhz);
  j["coreMaxMhz"] = optional_json(s.core_max_mhz);
  j["memMaxMhz"] = optional_json(s.mem_max_mhz);
  j["load"] = optional_json(s.load);
  j["vramUsedMb"] = optional_json(s.vram_used_mb);
  j["vramTotalMb"] = optional_json(s.vram_total_mb);
  j["powerW"] = optional_json(s.power_w);
  j["powerLimitW"] = optional_json(s.power_limit_w);
  j["powerDefaultW"] = optional_json(s.power_default_w);
  j["powerMinW"] = optional_json(s.power_min_w);
  j["powerMaxW"] = optional_json(s.power_max_w);
  j["coreOffset"] = optional_json(s.core_offset);
  j["coreOffsetRange"] = pair_json(s.core_offset_range);
  j["memOffset"] = optional_json(s.mem_offset);
  j["memOffsetRange"] = pair_json(s.mem_offset_range);
  j["tempTarget"] = optional_json(s.temp_target);
  j["tempTargetRange"] = pair_json(s.temp_target_range);
  j["fans"] = s.fans;
  j["fanRange"] = pair_json(s.fan_range);
  return j;
}

}  // namespace quorvant::hardware
