#include "updater/links.h"

#include "shell/browser.h"
#include "shell/product.h"
#include "shell/url.h"

namespace quorvant::updater {

std::optional<std::string> allowed_link(std::string_view url) {
  if (url.size() <= 8 || !url.starts_with("https://")) return std::nullopt;
  // A parser and a browser may read these differently ("https://evil.example\.vendor/").
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7F || c == '\\') return std::nullopt;
  auto parts = shell::parse_url(url);
  if (!parts || parts->scheme != "https" || parts->has_user_info || parts->has_port) return std::nullopt;
  const std::string& host = parts->host;
  std::string subdomain_tail = "." + std::string(shell::OS_VENDOR_DOMAIN);
  bool allowed = host == shell::OS_VENDOR_DOMAIN || (host.size() > subdomain_tail.size() && host.ends_with(subdomain_tail)) ||
                 host == shell::PRODUCT_DOMAIN;
  if (!allowed) return std::nullopt;
  return parts->normalized;
}

std::expected<void, std::string> open_url(std::string_view url) {
  auto link = allowed_link(url);
  if (!link)
    return std::unexpected("можно открывать только страницы " + std::string(shell::OS_VENDOR_DOMAIN) + " и " +
                           std::string(shell::PRODUCT_DOMAIN));
  return shell::open_in_browser(*link);
}

}  // namespace quorvant::updater
