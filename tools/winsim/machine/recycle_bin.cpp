#include "machine/recycle_bin.h"

#include <chrono>
#include <filesystem>

#include "core/json.h"
#include "core/text.h"
#include "platform/fs.h"
#include "platform/held_rename.h"
#include "platform/machine_paths.h"
#include "platform/machine.h"
#include "platform/machine_settings.h"
#include "platform/winsim/child_launch.h"
#include "platform/winsim/machine_document.h"

namespace winsim {
namespace {

namespace fs = std::filesystem;
using quorvant::Json;

bool unmovable(std::string_view path) {
  auto settings = quorvant::platform::machine_settings();
  for (const std::string& entry : settings->unmovable_paths)
    if (quorvant::core::iequals_ascii(entry, path)) return true;
  return false;
}

std::string utc_now() {
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
  return text;
}

}  // namespace

std::expected<void, std::string> move_to_recycle_bin(std::string_view path) {
  if (unmovable(path)) return std::unexpected(quorvant::platform::system_error_text(EACCES));
  auto inside = quorvant::platform::machine_host_path(path);
  if (!inside) return std::unexpected(inside.error());
  fs::path from = *inside;
  std::error_code ec;
  // A drive's root is no file or folder that could go to the Bin.
  const fs::path drives = quorvant::platform::machine_root() / "drives";
  if (from.parent_path() == drives)
    return std::unexpected(quorvant::platform::system_error_text(EACCES));
  if (fs::symlink_status(from, ec).type() == fs::file_type::not_found)
    return std::unexpected(quorvant::platform::system_error_text(ENOENT));
  quorvant::platform::run_start_races("move");
  // The item is moved by the names that were checked: a folder on its way that has become a link
  // since refuses the move, rather than sending what the link reaches to the Bin.
  const fs::path on_drive = from.lexically_relative(drives);  // the letter, then the names
  const fs::path letter = *on_drive.begin();
  const quorvant::platform::PathBelow item{drives / letter, on_drive.lexically_relative(letter)};
  std::expected<void, std::string> moved;
  auto recorded = quorvant::platform::update_machine_document(
      "recycle.json", [] { return Json{{"items", Json::array()}}; }, [&](Json& bin) {
        fs::path store = quorvant::platform::machine_root() / "recycle";
        fs::create_directories(store, ec);
        std::string kept = "recycle/" + std::to_string(bin["items"].size() + 1);
        moved = quorvant::platform::rename_below(item, {quorvant::platform::machine_root(), kept});
        if (moved) bin["items"].push_back({{"original", std::string(path)}, {"deleted", utc_now()}, {"kept", kept}});
      });
  if (!recorded) return std::unexpected(recorded.error());
  return moved;
}

}  // namespace winsim
