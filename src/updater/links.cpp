#include "updater/links.h"

#include "shell/browser.h"
#include "shell/product.h"

namespace quorvant::updater {

std::optional<std::string> allowed_link(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() <= scheme.size() || !url.starts_with(scheme)) return std::nullopt;
  // The URL goes to Explorer as one argument of a command line: no control characters.
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7F) return std::nullopt;
  std::string_view rest = url.substr(scheme.size());
  std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  // A browser reads a backslash in the host as a slash ("https://evil.example\.vendor/").
  if (host.empty() || host.find('\\') != std::string_view::npos) return std::nullopt;
  std::string subdomain_tail = "." + std::string(shell::OS_VENDOR_DOMAIN);
  bool allowed = host == shell::OS_VENDOR_DOMAIN || (host.size() > subdomain_tail.size() && host.ends_with(subdomain_tail)) ||
                 host == shell::PRODUCT_DOMAIN;
  if (!allowed) return std::nullopt;
  return std::string(url);
}

std::expected<void, std::string> open_url(std::string_view url) {
  auto link = allowed_link(url);
  if (!link)
    return std::unexpected("можно открывать только страницы " + std::string(shell::OS_VENDOR_DOMAIN) + " и " +
                           std::string(shell::PRODUCT_DOMAIN));
  return shell::open_in_browser(*link);
}

}  // namespace quorvant::updater
