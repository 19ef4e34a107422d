/*
 * Keeps the restore points in one JSON document. Reading converts its entries leniently, while
 * adding and deleting change it inside an update callback and return values captured there. The
 * sequence counter is stored beside the points, so it outlasts their deletion.
 */
#include "machine/restore_points.h"

#include <chrono>

#include "platform/local_time.h"
#include "platform/winsim/machine_document.h"

namespace winsim {

using namespace quorvant::platform;
using quorvant::Json;
namespace core = quorvant::core;

namespace {

constexpr std::string_view DOCUMENT = "restore_points.json";

Json initial() { return Json{{"nextSequence", 1}, {"points", Json::array()}}; }

std::vector<RestorePoint> points_of(const Json& doc) {
  std::vector<RestorePoint> out;
  if (!doc.contains("points") || !doc["points"].is_array()) return out;
  for (const auto& p : doc["points"]) {
    // Entries that are no objects are skipped, and a missing field becomes 0 or an empty text.
    if (!p.is_object()) continue;
    RestorePoint r;
    r.sequence = p.value("sequence", 0u);
    r.description = p.value("description", "");
    r.type = p.value("type", "");
    r.created = p.value("created", "");
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

std::vector<RestorePoint> restore_points() { return points_of(read_machine_document(DOCUMENT, initial)); }

std::expected<RestorePoint, std::string> add_restore_point(const std::string& description, const std::string& type) {
  RestorePoint point{0, description, type, format_local_time(std::chrono::system_clock::now(), "%Y-%m-%d %H:%M:%S")};
  auto written = update_machine_document(DOCUMENT, initial, [&](Json& doc) {
    // On a fresh document the first point gets 1 and leaves 2 behind; numbering goes on from there
    // even after delete_restore_points.
    point.sequence = doc.value("nextSequence", 1u);
    doc["nextSequence"] = point.sequence + 1;
    if (!doc["points"].is_array()) doc["points"] = Json::array();
    doc["points"].push_back(
        {{"sequence", point.sequence}, {"description", description}, {"type", type}, {"created", point.created}});
  });
  if (!written) return std::unexpected(written.error());
  return point;
}

std::expected<size_t, std::string> delete_restore_points() {
  size_t removed = 0;
  auto written = update_machine_document(DOCUMENT, initial, [&](Json& doc) {
    // Counted before the array is emptied, by the conversion restore_points() uses, so entries
    // that it skips are not counted.
    removed = points_of(doc).size();
    doc["points"] = Json::array();
  });
  if (!written) return std::unexpected(written.error());
  return removed;
}

}  // namespace winsim
