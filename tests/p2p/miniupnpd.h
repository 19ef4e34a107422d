// Debian's miniupnpd as a real gateway for the UPnP client's conformance tests. Its packaged
// firewall set-up script is broken, so the start creates the nftables table and chains the
// daemon fills; the daemon refuses reserved external addresses, so it announces a public
// literal that no test ever sends to.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "platform/process.h"

namespace quorvant::testing {

inline constexpr const char* MINIUPNPD_EXTERNAL = "1.2.3.4";

class Miniupnpd {
 public:
  Miniupnpd(Miniupnpd&&) noexcept = default;
  ~Miniupnpd();

  // Starts it in `netns` ("" = the test's own namespace) serving HTTP on `http_ip`:`port` and
  // SSDP on `interface` (which must hold `http_ip`); waits until its root description answers.
  static std::expected<Miniupnpd, std::string> start(const std::string& interface, const std::string& http_ip,
                                                     std::uint16_t port, const std::string& netns = "");
  // "http://<ip>:<port>/rootDesc.xml".
  const std::string& root_url() const { return root_url_; }

 private:
  Miniupnpd() = default;
  std::unique_ptr<platform::Process> process_;
  std::string root_url_;
  std::string folder_;
};

// `upnpc -u <root url> -l`: the mapping list as the packaged client prints it.
std::string upnpc_list(const std::string& root_url);

}  // namespace quorvant::testing
