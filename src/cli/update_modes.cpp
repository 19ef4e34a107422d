#include "cli/update_modes.h"

#include "cli/modes.h"
#include "core/json.h"
#include "core/text.h"
#include "updater/installer_download.h"
#include "updater/update_check.h"

namespace quorvant::cli {
namespace {

std::string channel_of(const CliArgs& args) { return args.value("--channel").value_or("stable"); }

// An error text with bytes that are not UTF-8 (a system text naming a path) would leave no document.
std::unexpected<std::string> failed(const std::string& message) {
  return std::unexpected(core::decode_utf8_lossy(message));
}

}  // namespace

ModeResult update_check_json(const std::expected<Json, std::string>& checked) {
  if (!checked) return failed(checked.error());
  return *checked;
}

ModeResult update_download_json(const std::expected<updater::PreparedInstaller, std::string>& downloaded) {
  if (!downloaded) return failed(downloaded.error());
  Json document = Json::object();
  document["path"] = core::decode_utf8_lossy(downloaded->path);
  document["version"] = core::decode_utf8_lossy(downloaded->version);
  return document;
}

ModeResult update_check_mode(const CliArgs& args) {
  // Always to the server: a script asking for a check wants today's answer, not the cached one.
  return update_check_json(updater::check_update(channel_of(args), true));
}

ModeResult update_download_mode(const CliArgs& args) {
  return update_download_json(updater::download_installer(channel_of(args), [](std::uint64_t, std::uint64_t) {}));
}

}  // namespace quorvant::cli
