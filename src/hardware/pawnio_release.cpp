/*
 * Builds the address of the release query and picks the setup program's download address out of
 * the answer. The answer is untyped JSON, so each member's presence and type are tested before it
 * is read. An address found there is used only after it has been matched against the source's web
 * host and publisher.
 */
#include "hardware/pawnio_release.h"

#include "core/json.h"
#include "core/text.h"
#include "core/try.h"
#include "shell/url.h"

namespace quorvant::hardware {
namespace {

constexpr char NO_SETUP[] = "В выпуске PawnIO нет установщика";
constexpr std::string_view SETUP_NAME = "PawnIO_setup.exe";

// The host and port a "host" or "host:port" setting names, as the URL parser reads them.
std::optional<shell::UrlParts> host_setting(std::string_view host) {
  // Wrapping the setting in a full URL gives it the same parsing as the address it is compared
  // with. A setting such as "host/x" yields the path "/x/" and is refused.
  auto parts = shell::parse_url("https://" + std::string(host) + "/");
  if (!parts || parts->has_user_info || parts->path != "/") return std::nullopt;
  return parts;
}

// The first asset object named like the setup program, or null.
const Json* first_setup_asset(const Json& answer) {
  if (!answer.is_object()) return nullptr;
  auto assets = answer.find("assets");
  if (assets == answer.end() || !assets->is_array()) return nullptr;
  for (const Json& asset : *assets) {
    if (!asset.is_object()) continue;
    auto name = asset.find("name");
    if (name != asset.end() && name->is_string() && core::iequals_ascii(name->get<std::string>(), SETUP_NAME))
      return &asset;
  }
  return nullptr;
}

}  // namespace

std::string pawnio_release_url(const PawnioSource& source) {
  return "https://" + source.api_host + "/repos/" + source.publisher + "/PawnIO.Setup/releases/latest";
}

std::optional<std::string> pawnio_download_address(std::string_view url, const PawnioSource& source) {
  auto web = host_setting(source.web_host);
  auto parts = shell::parse_url(url);
  if (!web || !parts || parts->scheme != "https" || parts->has_user_info) return std::nullopt;
  if (!core::iequals_ascii(parts->host, web->host) || parts->port != web->port) return std::nullopt;
  // The prefix ends in a slash, so a sibling such as "/releases/download-old/" does not match.
  if (!parts->path.starts_with("/" + source.publisher + "/PawnIO.Setup/releases/download/")) return std::nullopt;
  // A server may read an encoded dot as a dot, and so a dot segment the parser left in place.
  if (core::ascii_lower(parts->path).find("%2e") != std::string::npos) return std::nullopt;
  // The parser's own spelling is returned, so the address requested is the one that was checked,
  // not the raw text.
  return parts->normalized;
}

std::expected<PawnioRelease, std::string> choose_pawnio_release(std::string_view body, const PawnioSource& source) {
  auto answer = TRY(core::parse_json_strict(body, ""));
  PawnioRelease release;
  // A missing or non-text tag is no error: it stays empty and the choice of the asset goes on.
  if (answer.is_object())
    if (auto tag = answer.find("tag_name"); tag != answer.end() && tag->is_string()) release.tag = tag->get<std::string>();
  const Json* asset = first_setup_asset(answer);
  if (!asset) return std::unexpected(NO_SETUP);
  auto url = asset->find("browser_download_url");
  if (url == asset->end() || !url->is_string()) return std::unexpected(NO_SETUP);
  auto address = pawnio_download_address(url->get<std::string>(), source);
  if (!address) return std::unexpected(NO_SETUP);
  release.setup_url = *address;
  return release;
}

}  // namespace quorvant::hardware
