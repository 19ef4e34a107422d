// URLs read by a real parser (libcurl's URL API), for the rules that decide what may be
// fetched or opened.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvant::shell {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // as written ("[::1]" for IPv6)
  bool has_user_info = false;
  bool has_port = false;
  long port = 0;           // as written, else the scheme's default
  std::string path;        // dot segments removed, percent-encoding kept
  std::string normalized;  // the whole URL as the parser writes it back
};

// The parts of an absolute URL, or nothing when it does not parse.
std::optional<UrlParts> parse_url(std::string_view url);

}  // namespace quorvant::shell
