/*
 * Splits a URL with libcurl's URL API and copies out the parts that callers need. One handle is
 * created, given the text, asked for each part and cleaned up whether or not the text parsed. The
 * result is complete or nothing.
 */
#include "shell/url.h"

#include <cstdlib>

#include "platform/curl_library.h"

namespace quorvant::shell {
namespace {

std::optional<std::string> part(const platform::CurlApi& curl, CURLU* u, CURLUPart which, unsigned int flags = 0) {
  char* value = nullptr;
  // libcurl allocates the text, so it is copied and then released with the library's own free. A
  // part the URL lacks returns an error code and becomes nothing.
  if (curl.url_get(u, which, &value, flags) != CURLUE_OK || !value) return std::nullopt;
  std::string out = value;
  curl.free(value);
  return out;
}

}  // namespace

std::optional<UrlParts> parse_url(std::string_view url) {
  // Without the library no URL can be used, so none is taken as valid.
  const auto& api = platform::curl_api();
  if (!api) return std::nullopt;
  const platform::CurlApi& curl = *api;
  CURLU* u = curl.url();
  if (!u) return std::nullopt;
  std::optional<UrlParts> out;
  if (curl.url_set(u, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK) {
    auto scheme = part(curl, u, CURLUPART_SCHEME), host = part(curl, u, CURLUPART_HOST), whole = part(curl, u, CURLUPART_URL);
    // CURLU_DEFAULT_PORT fills in the scheme's port: an https URL that names none gives 443 here,
    // while the query without the flag below finds nothing and leaves has_port false.
    auto port = part(curl, u, CURLUPART_PORT, CURLU_DEFAULT_PORT), path = part(curl, u, CURLUPART_PATH);
    if (scheme && host && whole && port && path) {
      out = UrlParts{*scheme, *host,
                     part(curl, u, CURLUPART_USER).has_value() || part(curl, u, CURLUPART_PASSWORD).has_value(),
                     part(curl, u, CURLUPART_PORT).has_value(), std::atol(port->c_str()), *path, *whole};
    }
  }
  curl.url_cleanup(u);
  return out;
}

}  // namespace quorvant::shell
