/*
 * Brings up the internet path in steps that build on each other: socket, endpoint, accept loop,
 * host loop. The accept loop may admit connections before the start returns, so the shared host
 * state must be complete when it is passed in. The returned record shares its status and stop flag
 * with the host loop, which is how a later stop reaches it.
 */
#include "remote/host_mode_internet.h"

#include <system_error>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "core/try.h"
#include "p2p/host_accept.h"
#include "p2p/net_runtime.h"
#include "p2p/path_kind.h"
#include "remote/host_admission.h"

namespace quorvant::remote {
namespace {

std::shared_ptr<const p2p::ConnectionHandler> admitting_handler(const std::shared_ptr<HostShared>& host) {
  return std::make_shared<const p2p::ConnectionHandler>(
      [host](std::unique_ptr<p2p::QuicStream> stream, p2p::SockAddr peer, std::string_view path) {
        // The port is left out, so that connections from one address count as one source for the
        // throttle and the gate. The path is copied because the session thread outlives this call.
        admit_connection(host, std::move(stream), platform::canonical_address(peer).ip.to_string(), std::string(path));
      });
}

}  // namespace

std::expected<HostInternet, std::string> start_host_internet(const std::shared_ptr<HostShared>& host,
                                                             const p2p::PairingKeys& keys,
                                                             const std::optional<std::string>& relay,
                                                             const HostModeOptions& options) {
  auto opened = p2p::open_p2p_socket(HOST_PORT, false, keys.room_id);
  if (!opened) return std::unexpected("UDP-порт не открылся: " + opened.error().message);
  p2p::SockHandle sock = opened->first;
  p2p::QuicEndpointHandle endpoint = TRY(p2p::quic_endpoint_setup(sock, true));
  auto relay_address = p2p::resolve_relay(relay);
  boost::asio::co_spawn(p2p::p2p_runtime(), p2p::quic_accept(endpoint, relay_address, admitting_handler(host)),
                        boost::asio::detached);
  HostInternet internet{std::make_shared<p2p::InternetStatus>(relay_address.has_value()),
                        std::make_shared<std::atomic<bool>>(false), endpoint, sock, nullptr};
  p2p::HostLoopArgs args;
  args.params = {relay, options.dht, false};
  args.timings = options.internet_timings;
  args.sock = sock;
  args.status = internet.status;
  args.stop = internet.stop;
  // The caller wipes its keys as soon as this function returns, so the host loop needs its own
  // copy.
  args.keys = keys;
  try {
    internet.loop_done = p2p::start_host_publish(std::move(args));
  } catch (const std::system_error& error) {
    // The accept loop already runs detached and cannot be joined from here; closing its endpoint,
    // as a normal stop does, is what ends it.
    internet.endpoint->close(0, "off");
    return std::unexpected(std::string(error.what()));
  }
  return internet;
}

}  // namespace quorvant::remote
