// Opening web pages from the page: only the OS vendor's site (and its subdomains) and the
// product's own site.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quorvant::updater {

// Whether `url` may be opened: "https://", then a host (the text up to the first "/", "?" or "#",
// port and user name included) that is the OS vendor's domain or a subdomain of it, or exactly
// the product's domain (byte for byte); no backslash in the host, no control character anywhere.
// Gives the URL whole, as written, which is what opens.
std::optional<std::string> allowed_link(std::string_view url);

// Opens an allowed URL in the browser; else "можно открывать только страницы <vendor> и <product>".
std::expected<void, std::string> open_url(std::string_view url);

}  // namespace quorvant::updater
