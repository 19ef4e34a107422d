// A simulated NVIDIA management library. Its devices live in the machine root's nvml.json, read
// on every call, so a test can change a temperature between two calls. Setters change that file
// and every setter call (and every initialisation) is appended to nvml.log.
//
// nvml.json:
//   "init": status of nvmlInit_v2 (default 0)
//   "missing": entry points this copy of the library lacks
//   "errors": {entry point: status} for every device; a device's own "errors" come first
//   "devices": [{ "name", "uuid", "temp", "coreMhz", "memMhz", "coreMaxMhz", "memMaxMhz", "load", "memLoad",
//                 "vramTotal", "vramUsed", "vramFree" (bytes), "powerMw", "powerLimitMw",
//                 "powerDefaultMw", "powerMinMw", "powerMaxMw", "coreOffset", "coreOffsetRange",
//                 "memOffset", "memOffsetRange", "thresholds" {"4","5","6"}, "fans" [pct],
//                 "fanErrors" [fan index], "fanSetErrors" {fan index: status}, "fanRange" [min, max],
//                 "fanModes" (written here) }]
//   "logReads": log the device readings too (tests count cycles by them)
//   "watchFile": a host file whose text (null when missing) each logged call records as "watched",
//                so tests see what was on disk when a setting reached the card
// A device's "tempSeries" [°C...] replaces "temp": the n-th temperature read of this process
// answers the n-th value (the last one once the series is used up); a null there fails the read.
// A reading whose key is absent answers 3 (not supported).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// These four are the status values of the real management library, so callers compare against them
// and they cannot be renumbered.
constexpr int SUCCESS = 0;
constexpr int INVALID_ARGUMENT = 2;
constexpr int NOT_SUPPORTED = 3;
constexpr int UNKNOWN = 999;

// Guards the two globals below and, within this process, the whole load, change, save and log
// sequence. It is not recursive: every exported function takes it once, so a device body must not
// call another exported function, or it would deadlock.
std::mutex state_mutex;
fs::path machine;  // set by winsim_bind
// Keyed by handle value, which is the device index plus one, not by the index itself. The counts
// live in memory only, so editing nvml.json does not rewind a series.
std::map<size_t, size_t> temperature_reads;  // per device, for "tempSeries"

fs::path state_file() { return machine / "nvml.json"; }

// A missing or malformed file gives an empty object, which the callers read as a machine with no
// devices and no forced errors.
Json load_state() {
  std::ifstream in(state_file(), std::ios::binary);
  if (!in) return Json::object();
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The library's reader takes a NUL byte for the end of the text: such a file is not JSON.
  if (text.find('\0') != std::string::npos) return Json::object();
  try {
    return Json::parse(text);
  } catch (const std::exception&) {
    return Json::object();
  }
}

// Writes a sibling file and renames it over the old one, so a test reading nvml.json at the same
// time finds either the old text or the new, not a half-written one.
void save_state(const Json& state) {
  fs::path tmp = state_file();
  tmp += ".tmp";
  {
    // The inner block closes the stream, and so flushes it, before the rename below puts the file
    // in place.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << state.dump(2);
  }
  std::error_code ec;
  fs::rename(tmp, state_file(), ec);
}

// Appends one JSON line for a call. Callers hold the lock and log after any state change is saved,
// so once a line shows up its effect can already be read from nvml.json.
void log_call(const char* call, const Json& device, const Json& args, int result, const Json& state = Json::object()) {
  Json line = {{"call", call}, {"device", device}, {"args", args}, {"result", result}};
  if (state.contains("watchFile") && state["watchFile"].is_string()) {
    std::ifstream in(state["watchFile"].get<std::string>(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // The test is on the stream, not on the text: a file that cannot be opened records null, while
    // an empty one records "".
    line["watched"] = in ? Json(text.str()) : Json(nullptr);
  }
  // One write per line: a reader never sees half a line, whatever its length.
  std::string text = line.dump() + "\n";
  // With O_APPEND each write lands at the current end of the log, even when several processes
  // share one machine root. If the log cannot be opened, the call's own result is unaffected.
  int fd = ::open((machine / "nvml.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

// The device of a handle: handles are the device index plus one.
std::optional<size_t> device_index(const Json& state, void* handle) {
  auto n = reinterpret_cast<std::uintptr_t>(handle);
  // With two devices, handles 1 and 2 are valid, while null and 3 are refused. The count comes
  // from the freshly loaded state, so a handle stops working once a test removes its device from
  // the file.
  if (n == 0 || !state.contains("devices") || n > state["devices"].size()) return std::nullopt;
  return static_cast<size_t>(n - 1);
}

// The forced status of `entry` for `device`, if the state sets one.
std::optional<int> forced(const Json& state, const Json* device, const char* entry) {
  // The contains checks must come first: indexing a const JSON object with an absent key is
  // undefined in this library.
  if (device && device->contains("errors") && (*device)["errors"].contains(entry)) return (*device)["errors"][entry].get<int>();
  if (state.contains("errors") && state["errors"].contains(entry)) return state["errors"][entry].get<int>();
  return std::nullopt;
}

// Runs a device call: resolves the handle, applies a forced status, then `body`.
template <class Body>
int with_device(const char* entry, void* handle, Body body, bool setter = false, const Json& args = Json::array()) {
  // The lock is held until the log line is written, so two threads' setters cannot load the same
  // old state and overwrite each other's change.
  std::lock_guard lock(state_mutex);
  Json state = load_state();
  auto index = device_index(state, handle);
  int result;
  if (!index) {
    result = INVALID_ARGUMENT;
  } else {
    // A reference into the loaded state, not a copy: what the body changes here is what save_state
    // writes out.
    Json& device = state["devices"][*index];
    try {
      // A forced status is decided before the body runs, so it wins over the argument checks and
      // leaves output parameters untouched. A forced 0 on a setter reports success without
      // changing anything.
      if (auto f = forced(state, &device, entry)) {
        result = *f;
      } else {
        result = body(device);
        // Only a successful setter reaches the file. Changes made by a body that fails, or by a
        // reader, are dropped with the local state.
        if (setter && result == SUCCESS) save_state(state);
      }
    } catch (const std::exception&) {
      result = UNKNOWN;  // a malformed state file reads as a driver fault
    }
  }
  // Setters are logged even when they fail or the handle is bad, in which case the device is null.
  // Readings appear only with "logReads".
  if (setter || state.value("logReads", false)) log_call(entry, index ? Json(*index) : Json(nullptr), args, result, state);
  return result;
}

// Reads one value of a device. An explicit null counts as absent, and a value of the wrong type,
// such as text for a number, throws, which with_device turns into UNKNOWN.
template <class T>
int read_value(const Json& device, const char* key, T* out) {
  if (!out) return INVALID_ARGUMENT;
  if (!device.contains(key) || device[key].is_null()) return NOT_SUPPORTED;
  *out = device[key].get<T>();
  return SUCCESS;
}

template <class T>
int read_pair(const Json& device, const char* key, T* first, T* second) {
  if (!first || !second) return INVALID_ARGUMENT;
  // Anything but an array of exactly two entries counts as not supported, so the outputs are not
  // half filled from a short list.
  if (!device.contains(key) || !device[key].is_array() || device[key].size() != 2) return NOT_SUPPORTED;
  *first = device[key][0].get<T>();
  *second = device[key][1].get<T>();
  return SUCCESS;
}

// The offset key must already exist, since its presence marks the device as supporting that
// offset. Both ends of the range are allowed: with [-200, 200], 200 is stored and 201 refused.
// Without a range any offset is taken.
int set_offset(Json& device, const char* key, const char* range, int offset) {
  if (!device.contains(key)) return NOT_SUPPORTED;
  if (device.contains(range) && (offset < device[range][0].get<int>() || offset > device[range][1].get<int>()))
    return INVALID_ARGUMENT;
  device[key] = offset;
  return SUCCESS;
}

// Fans count from zero, so with two entries in "fans" only 0 and 1 exist.
bool fan_exists(const Json& device, unsigned fan) { return device.contains("fans") && fan < device["fans"].size(); }

// The forced status of a setter on one fan, if the state sets one.
std::optional<int> fan_set_error(const Json& device, unsigned fan) {
  // JSON object keys are text, so fan 1 is looked up as "1".
  std::string key = std::to_string(fan);
  if (device.contains("fanSetErrors") && device["fanSetErrors"].contains(key)) return device["fanSetErrors"][key].get<int>();
  return std::nullopt;
}

// Shared with the caller by pointer, so field order and widths are fixed. The six four-byte fields
// make 24 bytes, 0x18, which is the low part of the version value both offset calls require.
struct ClockOffsetRecord {
  std::uint32_t version;
  std::uint32_t type;
  std::uint32_t pstate;
  std::int32_t offset;
  std::int32_t min;
  std::int32_t max;
};

struct Utilization {
  unsigned gpu;
  unsigned memory;
};

// The caller's memory is filled through this layout, in which free comes before used; swapping the
// two would silently exchange the readings.
struct Memory {
  unsigned long long total;
  unsigned long long free;
  unsigned long long used;
};

// Clock type 0 is the core and 2 the memory; other types give null, which the offset calls turn
// into INVALID_ARGUMENT.
const char* offset_key(std::uint32_t type) { return type == 0 ? "coreOffset" : type == 2 ? "memOffset" : nullptr; }
// Treats every type but 0 as memory, so it may only be used after offset_key has accepted the
// type.
const char* range_key(std::uint32_t type) { return type == 0 ? "coreOffsetRange" : "memOffsetRange"; }

}  // namespace

#define NVML_EXPORT extern "C" __attribute__((visibility("default")))

// Chooses the directory for nvml.json and nvml.log, so it has to come before the other calls. It
// returns 0 when the state file exists and 1 when not, but the new root stays in force either way.
NVML_EXPORT int winsim_bind(const char* machine_root) {
  std::lock_guard lock(state_mutex);
  machine = machine_root;
  temperature_reads.clear();  // a new machine's series start again
  std::error_code ec;
  return fs::exists(state_file(), ec) ? 0 : 1;
}

// Answers 1 when the name is listed under "missing" and 0 otherwise, also when there is no list.
// Entries that are not text are skipped.
NVML_EXPORT int winsim_symbol_missing(const char* name) {
  std::lock_guard lock(state_mutex);
  Json state = load_state();
  if (!state.contains("missing")) return 0;
  for (const auto& m : state["missing"])
    if (m.is_string() && m.get<std::string>() == name) return 1;
  return 0;
}

// The status comes from "init", not from the "errors" table, and the call is logged whatever
// "logReads" says.
NVML_EXPORT int nvmlInit_v2() {
  std::lock_guard lock(state_mutex);
  Json state = load_state();
  int result = state.value("init", 0);
  log_call("nvmlInit_v2", nullptr, Json::array(), result);
  return result;
}

NVML_EXPORT int nvmlDeviceGetCount_v2(unsigned* count) {
  std::lock_guard lock(state_mutex);
  Json state = load_state();
  // No device is involved yet, so only the top-level "errors" can force a status here. This call
  // and the handle lookup bypass with_device and are not logged.
  if (auto f = forced(state, nullptr, "nvmlDeviceGetCount_v2")) return *f;
  if (!count) return INVALID_ARGUMENT;
  *count = state.contains("devices") ? static_cast<unsigned>(state["devices"].size()) : 0;
  return SUCCESS;
}

NVML_EXPORT int nvmlDeviceGetHandleByIndex_v2(unsigned index, void** handle) {
  std::lock_guard lock(state_mutex);
  Json state = load_state();
  if (auto f = forced(state, nullptr, "nvmlDeviceGetHandleByIndex_v2")) return *f;
  // The index counts from zero and becomes handle index plus one, so device 0 gets a handle that
  // is not null.
  if (!handle || !state.contains("devices") || index >= state["devices"].size()) return INVALID_ARGUMENT;
  *handle = reinterpret_cast<void*>(static_cast<std::uintptr_t>(index) + 1);
  return SUCCESS;
}

NVML_EXPORT int nvmlDeviceGetName(void* dev, char* name, unsigned length) {
  return with_device("nvmlDeviceGetName", dev, [&](Json& d) {
    if (!name || !d.contains("name")) return NOT_SUPPORTED;
    std::string text = d["name"].get<std::string>();
    size_t n = std::min<size_t>(text.size(), length);
    std::memcpy(name, text.data(), n);
    if (n < length) name[n] = '\0';
    return SUCCESS;
  });
}

NVML_EXPORT int nvmlDeviceGetUUID(void* dev, char* uuid, unsigned length) {
  return with_device("nvmlDeviceGetUUID", dev, [&](Json& d) {
    if (!uuid) return INVALID_ARGUMENT;
    if (!d.contains("uuid")) return NOT_SUPPORTED;
    std::string text = d["uuid"].get<std::string>();
    // Equal length is refused too, because the terminator needs a byte: a text of 40 characters
    // needs a length of at least 41.
    if (text.size() >= length) return 7;  // NVML_ERROR_INSUFFICIENT_SIZE
    std::memcpy(uuid, text.data(), text.size());
    uuid[text.size()] = '\0';
    return SUCCESS;
  });
}

NVML_EXPORT int nvmlDeviceGetTemperature(void* dev, unsigned sensor, unsigned* temp) {
  return with_device("nvmlDeviceGetTemperature", dev, [&](Json& d) {
    if (sensor != 0 || !temp) return INVALID_ARGUMENT;
    if (d.contains("tempSeries") && !d["tempSeries"].empty()) {
      // Only calls that get this far use up a value; a forced error or a bad argument does not
      // advance the series.
      size_t& reads = temperature_reads[reinterpret_cast<std::uintptr_t>(dev)];
      // The index stops at the last entry. With [50, 80] the reads take indexes 0, 1, 1 and so on,
      // giving 50, 80, 80. A null entry also counts as a read, so the next call moves past it.
      const Json& value = d["tempSeries"][std::min(reads++, d["tempSeries"].size() - 1)];
      if (value.is_null()) return UNKNOWN;
      *temp = value.get<unsigned>();
      return SUCCESS;
    }
    return read_value(d, "temp", temp);
  });
}

NVML_EXPORT int nvmlDeviceGetClockInfo(void* dev, unsigned type, unsigned* mhz) {
  return with_device("nvmlDeviceGetClockInfo", dev, [&](Json& d) {
    // Uses the same clock numbering as the offset calls: 0 for core, 2 for memory.
    return type == 0 ? read_value(d, "coreMhz", mhz) : type == 2 ? read_value(d, "memMhz", mhz) : INVALID_ARGUMENT;
  });
}

NVML_EXPORT int nvmlDeviceGetMaxClockInfo(void* dev, unsigned type, unsigned* mhz) {
  return with_device("nvmlDeviceGetMaxClockInfo", dev, [&](Json& d) {
    return type == 0 ? read_value(d, "coreMaxMhz", mhz) : type == 2 ? read_value(d, "memMaxMhz", mhz) : INVALID_ARGUMENT;
  });
}

NVML_EXPORT int nvmlDeviceGetUtilizationRates(void* dev, Utilization* util) {
  return with_device("nvmlDeviceGetUtilizationRates", dev, [&](Json& d) {
    if (!util) return INVALID_ARGUMENT;
    // Only "load" decides whether the reading is supported; an absent "memLoad" reads as 0.
    if (!d.contains("load")) return NOT_SUPPORTED;
    util->gpu = d["load"].get<unsigned>();
    util->memory = d.value("memLoad", 0u);
    return SUCCESS;
  });
}

NVML_EXPORT int nvmlDeviceGetMemoryInfo(void* dev, Memory* memory) {
  return with_device("nvmlDeviceGetMemoryInfo", dev, [&](Json& d) {
    if (!memory) return INVALID_ARGUMENT;
    if (!d.contains("vramTotal")) return NOT_SUPPORTED;
    memory->total = d["vramTotal"].get<unsigned long long>();
    memory->used = d.value("vramUsed", 0ull);
    // Without "vramFree" the rest of the total is reported. The inner min keeps the unsigned
    // subtraction from wrapping: a total of 8 with 10 used gives 0 free.
    memory->free = d.value("vramFree", memory->total - std::min(memory->total, memory->used));
    return SUCCESS;
  });
}

NVML_EXPORT int nvmlDeviceGetPowerUsage(void* dev, unsigned* mw) {
  return with_device("nvmlDeviceGetPowerUsage", dev, [&](Json& d) { return read_value(d, "powerMw", mw); });
}

NVML_EXPORT int nvmlDeviceGetPowerManagementLimit(void* dev, unsigned* mw) {
  return with_device("nvmlDeviceGetPowerManagementLimit", dev, [&](Json& d) { return read_value(d, "powerLimitMw", mw); });
}

NVML_EXPORT int nvmlDeviceGetPowerManagementDefaultLimit(void* dev, unsigned* mw) {
  return with_device("nvmlDeviceGetPowerManagementDefaultLimit", dev,
                     [&](Json& d) { return read_value(d, "powerDefaultMw", mw); });
}

NVML_EXPORT int nvmlDeviceGetPowerManagementLimitConstraints(void* dev, unsigned* min, unsigned* max) {
  return with_device("nvmlDeviceGetPowerManagementLimitConstraints", dev, [&](Json& d) {
    if (!min || !max) return INVALID_ARGUMENT;
    // Both limits must be present, otherwise neither output is written.
    if (!d.contains("powerMinMw") || !d.contains("powerMaxMw")) return NOT_SUPPORTED;
    *min = d["powerMinMw"].get<unsigned>();
    *max = d["powerMaxMw"].get<unsigned>();
    return SUCCESS;
  });
}

NVML_EXPORT int nvmlDeviceGetClockOffsets(void* dev, ClockOffsetRecord* record) {
  return with_device("nvmlDeviceGetClockOffsets", dev, [&](Json& d) {
    // The null test comes first because the later ones read the record. The caller fills in
    // version and type before the call.
    if (!record || record->version != 0x01000018u || !offset_key(record->type)) return INVALID_ARGUMENT;
    // Needs the range as well as the offset, unlike the plain offset getters further down, which
    // answer from the offset alone.
    if (!d.contains(offset_key(record->type)) || !d.contains(range_key(record->type))) return NOT_SUPPORTED;
    record->offset = d[offset_key(record->type)].get<int>();
    record->min = d[range_key(record->type)][0].get<int>();
    record->max = d[range_key(record->type)][1].get<int>();
    return SUCCESS;
  });
}

NVML_EXPORT int nvmlDeviceSetClockOffsets(void* dev, ClockOffsetRecord* record) {
  // Built before the handle and record are checked, so a refused call still logs what was asked. A
  // null record logs an empty list. The pstate is only logged: one offset per clock is stored for
  // all of them.
  Json args = record ? Json{record->version, record->type, record->pstate, record->offset, record->min, record->max}
                     : Json::array();
  return with_device(
      "nvmlDeviceSetClockOffsets", dev,
      [&](Json& d) {
        if (!record || record->version != 0x01000018u || !offset_key(record->type)) return INVALID_ARGUMENT;
        return set_offset(d, offset_key(record->type), range_key(record->type), record->offset);
      },
      true, args);
}

// Reads the same "coreOffset" key that the record-based calls use, so a value set through either
// interface is seen through both.
NVML_EXPORT int nvmlDeviceGetGpcClkVfOffset(void* dev, int* offset) {
  return with_device("nvmlDeviceGetGpcClkVfOffset", dev, [&](Json& d) { return read_value(d, "coreOffset", offset); });
}

NVML_EXPORT int nvmlDeviceGetMemClkVfOffset(void* dev, int* offset) {
  return with_device("nvmlDeviceGetMemClkVfOffset", dev, [&](Json& d) { return read_value(d, "memOffset", offset); });
}

NVML_EXPORT int nvmlDeviceGetGpcClkMinMaxVfOffset(void* dev, int* min, int* max) {
  return with_device("nvmlDeviceGetGpcClkMinMaxVfOffset", dev,
                     [&](Json& d) { return read_pair(d, "coreOffsetRange", min, max); });
}

NVML_EXPORT int nvmlDeviceGetMemClkMinMaxVfOffset(void* dev, int* min, int* max) {
  return with_device("nvmlDeviceGetMemClkMinMaxVfOffset", dev,
                     [&](Json& d) { return read_pair(d, "memOffsetRange", min, max); });
}

// The braces around the offset make a one-element list, so "args" has the same list form in the
// log as for setters with several arguments.
NVML_EXPORT int nvmlDeviceSetGpcClkVfOffset(void* dev, int offset) {
  return with_device(
      "nvmlDeviceSetGpcClkVfOffset", dev, [&](Json& d) { return set_offset(d, "coreOffset", "coreOffsetRange", offset); },
      true, Json{offset});
}

NVML_EXPORT int nvmlDeviceSetMemClkVfOffset(void* dev, int offset) {
  return with_device(
      "nvmlDeviceSetMemClkVfOffset", dev, [&](Json& d) { return set_offset(d, "memOffset", "memOffsetRange", offset); },
      true, Json{offset});
}

NVML_EXPORT int nvmlDeviceGetTemperatureThreshold(void* dev, unsigned type, unsigned* value) {
  return with_device("nvmlDeviceGetTemperatureThreshold", dev, [&](Json& d) {
    if (!value) return INVALID_ARGUMENT;
    std::string key = std::to_string(type);
    // Thresholds are keyed by their type number as text, and any type present in the file can be
    // read.
    if (!d.contains("thresholds") || !d["thresholds"].contains(key)) return NOT_SUPPORTED;
    *value = d["thresholds"][key].get<unsigned>();
    return SUCCESS;
  });
}

NVML_EXPORT int nvmlDeviceSetTemperatureThreshold(void* dev, unsigned type, int* value) {
  return with_device(
      "nvmlDeviceSetTemperatureThreshold", dev,
      [&](Json& d) {
        // Of the thresholds only type 5 can be set; the others are read-only here.
        if (!value || type != 5) return INVALID_ARGUMENT;
        // Indexing creates what is absent, so a device without "thresholds" gains the object with
        // this one entry.
        d["thresholds"]["5"] = *value;
        return SUCCESS;
      },
      true, Json{type, value ? Json(*value) : Json(nullptr)});
}

NVML_EXPORT int nvmlDeviceSetPowerManagementLimit(void* dev, unsigned mw) {
  return with_device(
      "nvmlDeviceSetPowerManagementLimit", dev,
      [&](Json& d) {
        if (!d.contains("powerLimitMw")) return NOT_SUPPORTED;
        // The bounds apply only when both are given, and both ends are allowed: with 100000 and
        // 250000 mW, 250000 is accepted and 250001 refused.
        if (d.contains("powerMinMw") && d.contains("powerMaxMw") &&
            (mw < d["powerMinMw"].get<unsigned>() || mw > d["powerMaxMw"].get<unsigned>()))
          return INVALID_ARGUMENT;
        d["powerLimitMw"] = mw;
        return SUCCESS;
      },
      true, Json{mw});
}

NVML_EXPORT int nvmlDeviceGetNumFans(void* dev, unsigned* count) {
  return with_device("nvmlDeviceGetNumFans", dev, [&](Json& d) {
    if (!count) return INVALID_ARGUMENT;
    // An empty "fans" list is a successful count of 0, while an absent one means the reading is
    // not supported.
    if (!d.contains("fans")) return NOT_SUPPORTED;
    *count = static_cast<unsigned>(d["fans"].size());
    return SUCCESS;
  });
}

NVML_EXPORT int nvmlDeviceGetFanSpeed_v2(void* dev, unsigned fan, unsigned* pct) {
  return with_device("nvmlDeviceGetFanSpeed_v2", dev, [&](Json& d) {
    if (!pct || !fan_exists(d, fan)) return INVALID_ARGUMENT;
    // The listed fans fail one by one, so a test can break one fan's reading and leave its
    // neighbours readable.
    if (d.contains("fanErrors"))
      for (const auto& f : d["fanErrors"])
        if (f.get<unsigned>() == fan) return UNKNOWN;
    *pct = d["fans"][fan].get<unsigned>();
    return SUCCESS;
  });
}

NVML_EXPORT int nvmlDeviceGetMinMaxFanSpeed(void* dev, unsigned* min, unsigned* max) {
  return with_device("nvmlDeviceGetMinMaxFanSpeed", dev, [&](Json& d) { return read_pair(d, "fanRange", min, max); });
}

NVML_EXPORT int nvmlDeviceSetFanSpeed_v2(void* dev, unsigned fan, unsigned pct) {
  return with_device(
      "nvmlDeviceSetFanSpeed_v2", dev,
      [&](Json& d) {
        // Range checks come before the per-fan forced error, and a status from "errors" comes
        // before both.
        if (!fan_exists(d, fan) || pct > 100) return INVALID_ARGUMENT;
        if (auto e = fan_set_error(d, fan)) return *e;
        // The new speed takes effect at once: the next speed reading returns exactly this value.
        d["fans"][fan] = pct;
        d["fanModes"][std::to_string(fan)] = "manual";
        return SUCCESS;
      },
      true, Json{fan, pct});
}

NVML_EXPORT int nvmlDeviceSetDefaultFanSpeed_v2(void* dev, unsigned fan) {
  return with_device(
      "nvmlDeviceSetDefaultFanSpeed_v2", dev,
      [&](Json& d) {
        if (!fan_exists(d, fan)) return INVALID_ARGUMENT;
        if (auto e = fan_set_error(d, fan)) return *e;
        // Only the mode changes. A fan set to 70 still reads 70 after the hand-back, until
        // something changes "fans".
        d["fanModes"][std::to_string(fan)] = "auto";
        return SUCCESS;
      },
      true, Json{fan});
}
