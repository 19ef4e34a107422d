#include "shell/url.h"

#include <curl/curl.h>

namespace quorvant::shell {
namespace {

std::optional<std::string> part(CURLU* u, CURLUPart which) {
  char* value = nullptr;
  if (curl_url_get(u, which, &value, 0) != CURLUE_OK || !value) return std::nullopt;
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
    if (scheme && host && whole) {
      out = UrlParts{*scheme, *host,
                     part(u, CURLUPART_USER).has_value() || part(u, CURLUPART_PASSWORD).has_value(),
                     part(u, CURLUPART_PORT).has_value(), *whole};
    }
  }
  curl_url_cleanup(u);
  return out;
}

}  // namespace quorvant::shell
