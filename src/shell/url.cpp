#include "shell/url.h"

#include <cstdlib>

#include <curl/curl.h>

namespace quorvant::shell {
namespace {

std::optional<std::string> part(CURLU* u, CURLUPart which, unsigned int flags = 0) {
  char* value = nullptr;
  if (curl_url_get(u, which, &value, flags) != CURLUE_OK || !value) return std::nullopt;
  std::string out = value;
  curl_free(value);
  return out;
}

}  // namespace

std::optional<UrlParts> parse_url(std::string_view url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<UrlParts> out;
  if (curl_url_set(u, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK) {
    auto scheme = part(u, CURLUPART_SCHEME), host = part(u, CURLUPART_HOST), whole = part(u, CURLUPART_URL);
    auto port = part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT), path = part(u, CURLUPART_PATH);
    if (scheme && host && whole && port && path) {
      out = UrlParts{*scheme, *host,
                     part(u, CURLUPART_USER).has_value() || part(u, CURLUPART_PASSWORD).has_value(),
                     part(u, CURLUPART_PORT).has_value(), std::atol(port->c_str()), *path, *whole};
    }
  }
  curl_url_cleanup(u);
  return out;
}

}  // namespace quorvant::shell
