#include "shell/data_root.h"

#include <vector>

#include "core/path_text.h"
#include "core/text.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "shell/data_dir.h"

namespace quorvant::shell {

DataRootSources default_data_root_sources() {
  DataRootSources sources{std::nullopt, &tweak_payload()};
  if (auto exe = platform::current_exe_path(); exe && !core::parent_of(*exe).empty())
    sources.program_folder = std::string(core::parent_of(*exe));
  return sources;
}

std::expected<std::string, std::string> resolve_data_root() { return resolve_data_root(default_data_root_sources()); }

std::expected<std::string, std::string> resolve_data_root(const DataRootSources& sources) {
  std::vector<std::string> candidates;
  if (sources.program_folder) candidates.push_back(*sources.program_folder);
  // The archive is unpacked whatever the other places hold, so it is ready when they go away;
  // never into a data directory that is refused for leading through a link.
  std::optional<std::string> unpack_error = data_dir_refusal();
  if (sources.tweak_archive && !unpack_error) {
    auto unpacked = unpacked_tweak_payload(*sources.tweak_archive);
    if (unpacked) candidates.push_back(*unpacked);
    else unpack_error = unpacked.error();
  }
  if (auto env = platform::get_env("QUORVANT_DATA"); env && core::is_valid_utf8(*env)) candidates.push_back(*env);

  for (const auto& candidate : candidates) {
    if (!platform::is_regular_file(core::join_path(core::join_path(candidate, "tweaks"), "catalog.json"))) continue;
    std::string root = platform::canonical_path(candidate).value_or(candidate);
    return strip_verbatim_prefix(root);
  }
  // Not "no catalog" when the catalog could not be looked at for a lock or a refused data
  // directory: that says why.
  if (unpack_error) return std::unexpected(*unpack_error);
  std::string places;
  for (const auto& candidate : candidates) places += (places.empty() ? "" : "; ") + core::decode_utf8_lossy(candidate);
  return std::unexpected("Папка tweaks с catalog.json не найдена. Проверенные места: " + places);
}

std::string strip_verbatim_prefix(std::string_view path) {
  std::string text = core::decode_utf8_lossy(path);
  if (text.starts_with("\\\\?\\") && !std::string_view(text).substr(4).starts_with("UNC\\")) return text.substr(4);
  return text;
}

}  // namespace quorvant::shell
