/*
 * Decides which incoming connections get a session thread. The LAN loop passes on only peers with
 * a local address; here every connection meets the throttle, the stop flag and the gate, in that
 * order, before its job starts. The job reports its result to the throttle under the same peer
 * text, and that shapes the source's next tries.
 */
#include "remote/host_admission.h"

#include <system_error>
#include <thread>

#include "p2p/path_kind.h"
#include "remote/host_session.h"
#include "remote/service_log.h"
#include "shell/background.h"

namespace quorvant::remote {
namespace {

constexpr std::chrono::milliseconds ACCEPT_POLL{150};
constexpr std::chrono::milliseconds ACCEPT_ERROR_PAUSE{500};

// Text that does not parse as an address counts as not local, so such a peer is refused.
bool is_local_peer(const std::string& ip) {
  auto address = platform::IpAddress::parse(ip);
  return address && p2p::is_local_address(*address);
}

}  // namespace

void admit_connection(const std::shared_ptr<HostShared>& host, std::unique_ptr<p2p::Transport> transport,
                      std::string peer, std::string path) {
  // Turned away before its code is read: the reset tells the helper that trying again may do.
  if (!host->throttle.admits(peer, host->clock->now()) || host->stop.load()) {
    transport->reset();
    return;
  }
  auto ticket = host->gate->enter(peer);
  if (!ticket) {
    transport->reset();
    return;
  }
  // Counted before the thread exists: the job takes the count down itself, and could otherwise do
  // so before it went up.
  host->connections.fetch_add(1);
  try {
    shell::start_background("host-session", [host, transport = std::move(transport), peer = std::move(peer),
                                             path = std::move(path), ticket](std::stop_token) mutable {
      bool ok = host_session(std::move(transport), peer, path, *host, ticket);
      connect_throttle(*host, peer, ok);
      ticket.reset();
      host->connections.fetch_sub(1);
    });
  } catch (const std::system_error&) {
    host->connections.fetch_sub(1);  // no thread: the job and its transport are gone
  }
}

void connect_throttle(HostShared& host, const std::string& source, bool success) {
  if (host.throttle.record(source, success, host.clock->now())) service_log_refusal(SERVICE_LOG_SELF, THROTTLE_TEXT);
}

void lan_accept(std::shared_ptr<HostShared> host, platform::TcpListener listener) {
  while (!host->stop.load()) {
    service_log_flush(false);
    auto accepted = listener.accept(ACCEPT_POLL);
    if (!accepted) {
      // A timeout only means that nobody connected; another error may return at once, and without
      // the pause the loop would spin.
      if (accepted.error().kind != platform::IoErrorKind::timed_out) std::this_thread::sleep_for(ACCEPT_ERROR_PAUSE);
      continue;
    }
    auto& [stream, peer] = *accepted;
    if (!is_local_peer(peer.ip)) {
      service_log_refusal(peer.ip, NOT_LOCAL_TEXT);
      stream.close();
      continue;
    }
    admit_connection(host, std::make_unique<p2p::TcpTransport>(std::move(stream)), peer.ip, "tcp");
  }
  listener.close();
}

}  // namespace quorvant::remote
