/*
 * Keeps the page's document in one file and sorts object keys both when saving and when reading,
 * so a file edited by hand also comes back in key order.
 */
#include "tweaks/preset_runs.h"

#include "core/json.h"
#include "shell/data_dir.h"
#include "shell/json_file.h"

namespace quorvant::tweaks {
namespace {

constexpr std::string_view FILE_NAME = "preset_runs.json";

}  // namespace

Json get_preset_runs() {
  auto doc = shell::read_json_file(shell::data_file_path(FILE_NAME));
  if (!doc) return Json::array();
  return core::with_sorted_keys(*doc);
}

std::expected<void, std::string> save_preset_runs(const Json& runs) {
  return shell::write_pretty_json_file(shell::data_file_path(FILE_NAME), core::with_sorted_keys(runs));
}

}  // namespace quorvant::tweaks
