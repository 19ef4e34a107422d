/*
 * Answers which images exist now by joining the paths recorded in a JSON file with a scan of the
 * Images folder. Recorded paths are only candidates: built_images checks each one on disk, and an
 * entry whose file has gone stays in the JSON but is not shown. Recording reads the list, appends
 * and rewrites it without a lock, so two recordings must not overlap.
 */
#include "deploy/built_images.h"

#include <algorithm>
#include <optional>

#include "core/path_text.h"
#include "core/text.h"
#include "core/try.h"
#include "platform/file_time.h"
#include "platform/fs.h"
#include "platform/local_time.h"
#include "platform/regular_file.h"
#include "shell/data_dir.h"

namespace quorvant::deploy {
namespace {

std::string images_folder() { return shell::data_file_path("Images"); }

// The Images entries whose name is an ISO holding the product word.
std::vector<std::string> found_in_images() {
  std::vector<std::string> out;
  auto entries = platform::list_directory(images_folder());
  // A folder that cannot be listed counts as empty, so the recorded paths are still shown.
  if (!entries) return out;
  for (const auto& e : *entries) {
    std::string lower = core::ascii_lower(e.name);
    if (!e.is_directory && lower.ends_with(".iso") && lower.find("quorvant") != std::string::npos)
      out.push_back(core::join_path(images_folder(), e.name));
  }
  return out;
}

}  // namespace

std::string built_images_path() { return shell::data_file_path("built-images.json"); }

std::vector<std::string> read_built_images() {
  auto text = platform::read_regular_file(built_images_path(), platform::RECORD_SIZE_LIMIT);
  if (!text) return {};
  auto doc = core::parse_json_strict(*text, "");
  if (!doc || !doc->is_array()) return {};
  std::vector<std::string> out;
  for (const auto& item : *doc) {
    // One entry that is not a text voids the whole list: ["a.iso", 5] gives nothing, not "a.iso".
    if (!item.is_string()) return {};
    out.push_back(item.get<std::string>());
  }
  return out;
}

void record_built_image(std::string_view path) {
  std::vector<std::string> list = read_built_images();
  if (std::none_of(list.begin(), list.end(), [&](const std::string& p) { return core::iequals_ascii(p, path); }))
    list.emplace_back(path);
  (void)platform::write_file_atomic(built_images_path(), Json(list).dump());
}

Json format_built_image(std::string_view path, std::chrono::system_clock::time_point modified) {
  return Json{{"path", std::string(path)}, {"name", std::string(core::file_name_of(path))}, {"built", platform::format_local_time(modified, "%Y-%m-%d %H:%M")}};
}

Json built_images() {
  std::vector<std::string> candidates = read_built_images();
  for (auto& found : found_in_images()) candidates.push_back(std::move(found));
  // The full time is kept beside the record because "built" stops at minutes: files from 12:30:05
  // and 12:30:40 show the same text but still sort newest first.
  struct Found {
    std::chrono::system_clock::time_point modified;
    Json record;
  };
  std::vector<Found> list;
  std::vector<std::string> taken;
  for (const std::string& path : candidates) {
    if (!platform::is_regular_file(path) || std::string(core::file_name_of(path)).empty()) continue;
    std::string lower = core::ascii_lower(path);
    // An image both recorded and found in the folder appears once. Recorded paths come first among
    // the candidates, so their spelling is the one shown.
    if (std::find(taken.begin(), taken.end(), lower) != taken.end()) continue;
    auto modified = platform::modified_time(path);
    if (!modified) continue;
    taken.push_back(lower);
    list.push_back({*modified, format_built_image(path, *modified)});
  }
  std::stable_sort(list.begin(), list.end(), [](const Found& a, const Found& b) { return a.modified > b.modified; });
  Json out = Json::array();
  for (auto& f : list) out.push_back(std::move(f.record));
  return out;
}

std::expected<std::string, std::string> images_dir() {
  std::string dir = images_folder();
  TRY(platform::create_directories(dir));
  return dir;
}

}  // namespace quorvant::deploy
