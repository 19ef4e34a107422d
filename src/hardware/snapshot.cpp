/*
 * Turns the companion's JSON answer into a Snapshot and answers lookups over the resulting device
 * tree. read_snapshot goes through the document from the top, with one reader function per struct.
 * Each reader collects its fields through a JsonRecord, tests that record before returning, and
 * passes a failure up as text, which the parent record adopts. The lookups flatten the tree into
 * pairs of references, so the tree must stay in place while the pairs are used.
 */
#include "hardware/snapshot.h"

#include "core/json.h"
#include "core/json_record.h"
#include "core/try.h"

namespace quorvant::hardware {
namespace {

using core::JsonDocument;
using core::JsonNode;
using core::JsonRecord;

std::expected<Control, std::string> read_control(const JsonDocument& doc, const JsonNode& v, std::string path) {
  auto r = JsonRecord::at_path(doc, v, std::move(path), "struct Control");
  Control c;
  c.mode = r.text("mode");
  c.min = r.optional_number("min");
  c.max = r.optional_number("max");
  c.software = r.optional_number("software");
  // The reads above do not return early; the record keeps their error, and this test stops a
  // half-filled struct from getting out.
  if (!r) return std::unexpected(*r.error());
  return c;
}

std::expected<Sensor, std::string> read_sensor(const JsonDocument& doc, const JsonNode& v, std::string path) {
  auto r = JsonRecord::at_path(doc, v, std::move(path), "struct Sensor");
  Sensor s;
  s.id = r.text("id");
  s.name = r.text("name");
  s.type = r.text("type");
  s.value = r.optional_number("value");
  if (const JsonNode* control = r.optional_object("control")) {
    if (auto c = read_control(doc, *control, r.path_of("control")))
      s.control = std::move(*c);
    else
      r.adopt(c.error());
  }
  if (!r) return std::unexpected(*r.error());
  return s;
}

std::expected<Hardware, std::string> read_hardware(const JsonDocument& doc, const JsonNode& v, std::string path) {
  auto r = JsonRecord::at_path(doc, v, std::move(path), "struct Hardware");
  Hardware h;
  h.id = r.text("id");
  h.name = r.text("name");
  h.type = r.text("type");
  h.parent = r.optional_text("parent");
  if (const JsonNode* sensors = r.array("sensors"))
    for (size_t i = 0; i < sensors->children.size() && r; ++i) {
      // The loop condition tests r as well, so the first bad element ends the loop and its error
      // is the one reported.
      if (auto s = read_sensor(doc, sensors->children[i], r.path_of("sensors", i)))
        h.sensors.push_back(std::move(*s));
      else
        r.adopt(s.error());
    }
  // After a failure in "sensors" the loop below does not run its body, because r is already false.
  if (const JsonNode* sub = r.array("sub"))
    for (size_t i = 0; i < sub->children.size() && r; ++i) {
      if (auto d = read_hardware(doc, sub->children[i], r.path_of("sub", i)))
        h.sub.push_back(std::move(*d));
      else
        r.adopt(d.error());
    }
  if (!r) return std::unexpected(*r.error());
  return h;
}

}  // namespace

std::expected<Snapshot, std::string> read_snapshot(std::string_view text) {
  auto json = TRY(core::parse_json_strict(text, "snapshot"));
  auto doc = JsonDocument::of(json);
  auto r = JsonRecord::at_path(doc, doc.root(), "", "struct Snapshot");
  Snapshot s;
  s.ok = r.boolean("ok");
  s.dry = r.boolean_or("dry", false);
  s.pawnio = r.boolean_or("pawnio", false);
  // The list may be missing here, which leaves the vector empty; the "sensors" and "sub" of a
  // device are read as required arrays.
  if (const JsonNode* devices = r.optional_array("hardware"))
    for (size_t i = 0; i < devices->children.size() && r; ++i) {
      if (auto d = read_hardware(doc, devices->children[i], r.path_of("hardware", i)))
        s.hardware.push_back(std::move(*d));
      else
        r.adopt(d.error());
    }
  // This is data of the answer, not a failure of reading: an answer that carries an error text
  // still comes back as a Snapshot.
  s.error = r.optional_text("error");
  if (!r) return std::unexpected(*r.error());
  return s;
}

void collect_sensors(const Hardware& device, std::vector<SensorPair>& out) {
  // A reading is paired with the device that directly holds it, so a sub-device's reading names
  // the sub-device and not its parent.
  for (const auto& s : device.sensors) out.push_back({device, s});
  for (const auto& sub : device.sub) collect_sensors(sub, out);
}

std::vector<SensorPair> all_sensors(const std::vector<Hardware>& devices) {
  std::vector<SensorPair> out;
  for (const auto& d : devices) collect_sensors(d, out);
  return out;
}

void cpu_core_clock_sensors(const std::vector<SensorPair>& pairs, std::vector<double>& out) {
  for (const auto& p : pairs) {
    const Sensor& s = p.sensor;
    // The value is tested for presence before it is read. "Core #1" at 4200 is taken; the same
    // sensor at 0 or without a value is skipped.
    if (p.hardware.get().type == "Cpu" && s.type == "Clock" && s.name.starts_with("Core #") && s.value && *s.value > 0)
      out.push_back(*s.value);
  }
}

bool is_cpu_temperature_sensor(const SensorPair& pair) {
  const Sensor& s = pair.sensor;
  // The bound is strict: 1 is refused, 1.5 passes.
  return pair.hardware.get().type == "Cpu" && s.type == "Temperature" && s.value && *s.value > 1;
}

std::optional<double> find_sensor_value(const std::vector<Hardware>& devices, std::string_view sensor_id) {
  // The first match ends the search even when it has no value, so an empty result means either an
  // unknown id or a sensor without a reading.
  for (const auto& p : all_sensors(devices))
    if (p.sensor.get().id == sensor_id) return p.sensor.get().value;
  return std::nullopt;
}

std::string fan_sensor_id(std::string id) {
  // The search resumes behind the 5 characters of "/fan/" just written: "/x/control/0" becomes
  // "/x/fan/0" and the next look starts at the "0".
  for (size_t at = id.find("/control/"); at != std::string::npos; at = id.find("/control/", at + 5))
    id.replace(at, 9, "/fan/");
  return id;
}

}  // namespace quorvant::hardware
