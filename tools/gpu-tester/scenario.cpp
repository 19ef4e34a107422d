/*
 * Builds the scenario the GPU test tool plays and reads back what it needs from the machine root.
 * load_scenario() takes gpu-tester.json through scripted() when that file exists, and otherwise
 * describes the cards listed in nvml.json or, with none there, a single processor entry. Nothing
 * is cached between calls, so nvml_offsets() sees offsets changed while the tool runs.
 */
#include "scenario.h"

#include <cmath>
#include <filesystem>
#include <fstream>

#include "platform/fs.h"
#include "platform/machine.h"

namespace gpu_tester {
namespace {

namespace fs = std::filesystem;

std::optional<Json> read_json(const fs::path& path) {
  auto text = quorvant::platform::read_file(path.string());
  if (!text) return std::nullopt;
  auto json = quorvant::core::parse_json_strict(*text, path.filename().string());
  if (!json) return std::nullopt;
  return *json;
}

template <class T>
std::optional<T> optional_value(const Json& j, const char* key) {
  // A missing key and an explicit null both read as no value, while a value of the wrong type
  // throws; load_scenario() catches that.
  if (!j.contains(key) || j[key].is_null()) return std::nullopt;
  return j[key].get<T>();
}

Adapter scripted_adapter(const Json& a) {
  Adapter out;
  out.index = a.value("index", 0u);
  out.name = a.value("name", "");
  out.kind = a.value("kind", "discrete");
  out.vram_gb = a.value("vramGb", 0.0);
  out.nvml = optional_value<std::size_t>(a, "nvml");
  out.core_limit = optional_value<std::int32_t>(a, "coreLimit");
  out.mem_limit = optional_value<std::int32_t>(a, "memLimit");
  return out;
}

Scenario scripted(const Json& j) {
  Scenario s;
  s.scripted = true;
  for (const auto& a : j.value("adapters", Json::array())) s.adapters.push_back(scripted_adapter(a));
  s.tick_ms = j.value("tickMs", 20u);
  s.secs_per_tick = j.value("secsPerTick", 1u);
  if (j.contains("tickErrors")) s.tick_errors = j["tickErrors"];
  if (j.contains("tickVramErrors")) s.tick_vram_errors = j["tickVramErrors"];
  s.list_text = optional_value<std::string>(j, "listText");
  s.fault = j.value("fault", "");
  s.exit_code = j.value("exitCode", std::int64_t{3});
  return s;
}

// The machine's own cards: its NVIDIA devices, else the processor that carries the load.
Scenario own_machine() {
  Scenario s;
  s.tick_ms = 1000;
  auto nvml = read_json(quorvant::platform::machine_root() / "nvml.json");
  std::uint32_t index = 0;
  if (nvml && nvml->is_object())
    for (const auto& d : nvml->value("devices", Json::array())) {
      Adapter a;
      a.index = index++;
      a.name = d.value("name", "NVIDIA");
      // The divisor is a tenth of a GiB in bytes, so rounding before the division by 10 keeps one
      // decimal: 8589934592 bytes give 80, then 8.0.
      a.vram_gb = std::round(d.value("vramTotal", 0.0) / 107374182.4) / 10;
      s.adapters.push_back(a);
    }
  if (s.adapters.empty()) {
    Adapter cpu;
    cpu.name = "Процессор (нагрузка вместо видеокарты)";
    cpu.kind = "other";
    s.adapters.push_back(cpu);
  }
  return s;
}

}  // namespace

Scenario load_scenario() {
  fs::path file = quorvant::platform::machine_root() / "gpu-tester.json";
  if (!fs::exists(file)) return own_machine();
  auto json = read_json(file);
  if (!json || !json->is_object()) {
    Scenario s;
    s.scripted = true;
    return s;
  }
  // A field of the wrong type throws out of scripted(), and the half-read scenario is dropped for
  // an empty scripted one instead of falling back to the machine's own cards.
  try {
    return scripted(*json);
  } catch (const std::exception&) {
    Scenario s;
    s.scripted = true;
    return s;
  }
}

std::pair<std::int32_t, std::int32_t> nvml_offsets(std::size_t device) {
  auto nvml = read_json(quorvant::platform::machine_root() / "nvml.json");
  if (!nvml || !nvml->is_object()) return {0, 0};
  const Json devices = nvml->value("devices", Json::array());
  if (device >= devices.size()) return {0, 0};
  return {devices[device].value("coreOffset", 0), devices[device].value("memOffset", 0)};
}

void log_start(const std::vector<std::string>& args) {
  // The temporary stream closes at the end of the statement, so the line is written out before the
  // caller goes on.
  std::ofstream(quorvant::platform::machine_root() / "gpu-tester.log", std::ios::binary | std::ios::app)
      << quorvant::core::to_compact(Json(args)) << "\n";
}

}  // namespace gpu_tester
