/*
 * Plays a scripted companion from hw/scenario.json, keeping its counters and driven controls in
 * state.json so that they carry over from one process to the next. A request goes through
 * begin_request() first, which numbers and logs it and picks its fault; hardware() then relies on
 * the list index set there. drive() and restore() change only the saved state, and hardware() lays
 * that state over a copy of the scripted devices.
 */
#include "scenario.h"

#include <chrono>

#include "platform/fs.h"
#include "platform/process.h"

namespace fs = std::filesystem;
namespace platform = quorvant::platform;
namespace core = quorvant::core;

namespace hw_companion {
namespace {

Json now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string verb_of(std::string_view request) { return std::string(request.substr(0, request.find(' '))); }

// The conditions present must all hold, and a fault with none of them matches every request. With
// "from" 3 and "verb" "set", request 2 is passed over, and so is a "list" at 4, but a "set" at 4
// matches.
bool fault_matches(const Json& fault, size_t number, const std::string& verb) {
  if (fault.contains("at") && fault["at"].get<size_t>() != number) return false;
  if (fault.contains("from") && fault["from"].get<size_t>() > number) return false;
  if (fault.contains("verb") && fault["verb"].get<std::string>() != verb) return false;
  return true;
}

// Calls `visit` for every sensor of `devices` and their sub-devices.
template <class Visit>
void each_sensor(Json& devices, Visit visit) {
  for (auto& device : devices) {
    if (device.contains("sensors"))
      for (auto& s : device["sensors"]) visit(s);
    if (device.contains("sub")) each_sensor(device["sub"], visit);
  }
}

}  // namespace

std::optional<Scenario> Scenario::load(const fs::path& machine_root) {
  fs::path dir = machine_root / "hw";
  auto text = platform::read_file((dir / "scenario.json").string());
  if (!text) return std::nullopt;
  auto script = core::parse_json_strict(*text, "scenario.json");
  // Without a readable script object there is no scenario, and main() turns to the live source.
  if (!script || !script->is_object()) return std::nullopt;
  return Scenario(dir, std::move(*script));
}

Json Scenario::load_state() const {
  auto text = platform::read_file((dir_ / "state.json").string());
  // A missing or unparsable state starts afresh, with the keys the other methods index filled in
  // below.
  Json state = text ? core::parse_json_strict(*text, "state.json").value_or(Json::object()) : Json::object();
  if (!state.is_object()) state = Json::object();
  for (const char* counter : {"requests", "lists"})
    if (!state.contains(counter)) state[counter] = 0;
  if (!state.contains("controls")) state["controls"] = Json::object();
  return state;
}

void Scenario::save_state(const Json& state) const {
  (void)platform::write_file_atomic((dir_ / "state.json").string(), core::to_pretty(state));
}

std::optional<Json> Scenario::begin_request(std::string_view request, bool dry) {
  Json state = load_state();
  size_t number = state["requests"].get<size_t>() + 1;
  state["requests"] = number;
  std::string verb = verb_of(request);
  if (verb == "list") {
    // Keeps the count from before this request, so the first list reads entry 0 of a series.
    list_index_ = state["lists"].get<size_t>();
    state["lists"] = list_index_ + 1;
  }
  // Saved before any fault is returned: a request that ends the process still counts, and the next
  // process goes on with the following number instead of meeting the same "at" fault again.
  save_state(state);
  Json line = {{"n", number}, {"pid", platform::current_pid()}, {"dry", dry}, {"request", request}, {"at", now_us()}};
  (void)platform::append_line((dir_ / "requests.log").string(), core::to_compact(line) + "\n");
  if (script_.contains("faults"))
    for (const auto& fault : script_["faults"])
      if (fault_matches(fault, number, verb)) return fault;
  return std::nullopt;
}

Json* Scenario::find_control(Json& devices, std::string_view id) {
  Json* found = nullptr;
  each_sensor(devices, [&](Json& s) {
    // The first match in depth-first order wins. The pointer refers into the caller's devices and
    // is valid only while they live unchanged.
    if (!found && s.value("id", "") == id && s.contains("control") && s["control"].is_object()) found = &s;
  });
  return found;
}

Json Scenario::hardware() {
  Json devices = script_.contains("hardware") ? script_["hardware"] : Json::array();
  Json controls = load_state()["controls"];
  const Json series = script_.contains("series") ? script_["series"] : Json::object();
  each_sensor(devices, [&](Json& s) {
    std::string id = s.value("id", "");
    // Past its end a series repeats its last entry: [40, 45] gives 40 on the first list, 45 on the
    // second and 45 from then on.
    if (series.contains(id) && series[id].is_array() && !series[id].empty())
      s["value"] = series[id][std::min(list_index_, series[id].size() - 1)];
    // Applied after the series so that a driven duty replaces the series value. An entry handed
    // back has no "software", which leaves the sensor's value as it was and makes the control's
    // "software" null.
    if (controls.contains(id) && s.contains("control") && s["control"].is_object()) {
      const Json& c = controls[id];
      s["control"]["mode"] = c["mode"];
      s["control"]["software"] = c.contains("software") ? c["software"] : Json(nullptr);
      if (c.contains("software")) s["value"] = c["software"];
    }
  });
  return devices;
}

bool Scenario::has_control(std::string_view id) {
  Json devices = script_.contains("hardware") ? script_["hardware"] : Json::array();
  return find_control(devices, id) != nullptr;
}

std::optional<std::string> Scenario::drive(std::string_view id, std::optional<double> duty) {
  if (!has_control(id)) return "нет такого вентилятора";
  Json state = load_state();
  if (duty)
    state["controls"][std::string(id)] = {{"mode", "Software"}, {"software", *duty}, {"at", now_us()}};
  else
    state["controls"][std::string(id)] = {{"mode", "Default"}, {"at", now_us()}};
  save_state(state);
  return std::nullopt;
}

void Scenario::restore() {
  Json state = load_state();
  // Replacing the whole entry also drops its "software" duty. Entries already in default mode keep
  // their time, so a repeated restore changes nothing.
  for (auto& [id, c] : state["controls"].items())
    if (c.value("mode", "") == "Software") c = {{"mode", "Default"}, {"at", now_us()}};
  save_state(state);
}

}  // namespace hw_companion
