/*
 * Prepares nftables, writes a configuration into a temporary folder, spawns the daemon and polls
 * it with the project's own UPnP client until it answers. A failed nft command, spawn or wait
 * returns error text instead of an object. The object owns the process and the folder, and its
 * destructor disposes of both.
 */
#include "miniupnpd.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "p2p/upnp.h"
#include "support/eventually.h"

namespace quorvant::testing {
namespace {

// `program` run in `netns` (or here); its error output when it fails.
std::optional<std::string> run_in(const std::string& netns, const std::string& program, const std::string& args) {
  platform::ChildCommand command{program, program + " " + args, {}};
  // With netns "gateway", nft's "add table inet filter" becomes "ip netns exec gateway
  // /usr/sbin/nft add table inet filter".
  if (!netns.empty()) command = {"/usr/sbin/ip", "ip netns exec " + netns + " " + program + " " + args, {}};
  auto run = platform::run_captured(command);
  if (!run) return run.error();
  if (run->exit_code != 0) return command.command_line + ": " + run->err;
  return std::nullopt;
}

}  // namespace

Miniupnpd::~Miniupnpd() {
  // Null after a move or a failed spawn, so only the last owner stops the daemon, and does so
  // before deleting the folder it uses.
  if (process_) {
    process_->kill_tree();
    process_->wait();
  }
  std::error_code ignored;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

std::expected<Miniupnpd, std::string> Miniupnpd::start(const std::string& interface, const std::string& http_ip,
                                                       std::uint16_t port, const std::string& netns) {
  // The table comes first because the chains live in it; `add` accepts existing ones, so a second
  // start in the same namespace works.
  for (const char* args : {"add table inet filter", "add chain inet filter miniupnpd",
                           "add chain inet filter prerouting_miniupnpd", "add chain inet filter postrouting_miniupnpd"}) {
    if (auto failed = run_in(netns, "/usr/sbin/nft", args)) return std::unexpected(*failed);
  }
  Miniupnpd daemon;
  daemon.folder_ = (std::filesystem::temp_directory_path() /
                    ("quorvant-miniupnpd-" + std::to_string(platform::current_pid()) + "-" + netns))
                       .string();
  std::filesystem::create_directories(daemon.folder_);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // daemon reads it. The first matching rule decides: port 47615 is allowed, port 80 falls to the
  // deny.
  std::ofstream(daemon.folder_ + "/conf") << "ext_ifname=lo\nlistening_ip=" << interface << "\nport=" << port
                                          << "\next_ip=" << MINIUPNPD_EXTERNAL
                                          << "\nenable_natpmp=no\nenable_upnp=yes\nsecure_mode=no\n"
                                             "uuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b\n"
                                          << "lease_file=" << daemon.folder_ << "/leases\n"
                                          << "allow 1024-65535 0.0.0.0/0 1024-65535\ndeny 0-65535 0.0.0.0/0 0-65535\n";
  // -d keeps it in the foreground as our child; -P keeps its pid file out of /run.
  std::string args = "-f " + daemon.folder_ + "/conf -d -P " + daemon.folder_ + "/pid";
  platform::ChildCommand command{"/usr/sbin/miniupnpd", "miniupnpd " + args, {}};
  if (!netns.empty()) command = {"/usr/sbin/ip", "ip netns exec " + netns + " /usr/sbin/miniupnpd " + args, {}};
  auto child = platform::spawn(command);
  if (!child) return std::unexpected(child.error());
  daemon.process_ = std::make_unique<platform::Process>(std::move(*child));
  daemon.root_url_ = "http://" + http_ip + ":" + std::to_string(port) + "/rootDesc.xml";
  // The spawn returns before the daemon listens, hence the polling; on a time-out `daemon` goes
  // out of scope and stops the process.
  if (!eventually([&] { return p2p::upnp_find_gateway(daemon.root_url_, std::chrono::seconds(3)).has_value(); }))
    return std::unexpected("miniupnpd never answered on " + daemon.root_url_);
  return daemon;
}

std::string upnpc_list(const std::string& root_url) {
  auto run = platform::run_captured({"/usr/bin/upnpc", "upnpc -u " + root_url + " -l", {}});
  return run ? run->out : "";
}

}  // namespace quorvant::testing
