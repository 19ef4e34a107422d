// The owner's side of a pairing code in a namespace of the NAT test network: the shared socket
// on port 47615, the QUIC accept path and the host loop of the internet mode, with a DHT folder
// shared with the test. Each accepted stream gets its first byte echoed, and "SESSION <path>"
// is printed. Prints "READY <port>" once the socket and endpoint are up; ends when stdin closes.
// usage: host_peer <code> <dht folder> <relay or -> <resolver v4> [<STUN server>...]
#include <cstdio>
#include <iostream>
#include <string>
#include <utility>  // before Asio's awaitable.hpp, which uses std::exchange without it

#include <boost/asio/co_spawn.hpp>

#include "dir_dht.h"
#include "p2p/host_accept.h"
#include "p2p/host_internet.h"
#include "p2p/net_runtime.h"
#include "p2p/path_kind.h"

using namespace quorvant::p2p;

namespace {

std::shared_ptr<const ConnectionHandler> echo_handler() {
  return std::make_shared<const ConnectionHandler>(
      [](std::unique_ptr<QuicStream> stream, SockAddr, std::string_view path) {
        std::uint8_t byte = 0;
        if (!stream->read({&byte, 1}) || !stream->write({&byte, 1})) return;
        std::printf("SESSION %s\n", std::string(path).c_str());
        std::fflush(stdout);
        (void)stream->set_read_timeout(std::chrono::seconds(60));
        (void)stream->read({&byte, 1});  // until the helper ends the stream
      });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: host_peer <code> <dht folder> <relay or -> <resolver> [<server>...]\n");
    return 2;
  }
  HostLoopArgs args;
  args.keys = derive_pairing_key(argv[1]);
  args.params.dht = std::make_shared<fixture::DirDht>(argv[2]);
  if (std::string(argv[3]) != "-") args.params.relay = argv[3];
  NetSettings settings = default_net_settings();
  settings.resolver_v4 = argv[4];
  settings.stun_servers.assign(argv + 5, argv + argc);
  settings.igd_root_url = "http://127.0.0.1:9/rootDesc.xml";  // no gateway: fail at once
  args.settings = settings;
  args.timings.stun = {std::chrono::milliseconds(200), 4};
  auto opened = open_p2p_socket(47615, false, args.keys.room_id);
  if (!opened) {
    std::fprintf(stderr, "no socket: %s\n", opened.error().message.c_str());
    return 1;
  }
  auto endpoint = quic_endpoint_setup(opened->first, true);
  if (!endpoint) return 1;
  boost::asio::co_spawn(p2p_runtime(), quic_accept(*endpoint, resolve_relay(args.params.relay), echo_handler()),
                        [](std::exception_ptr) {});
  args.sock = opened->first;
  args.status = std::make_shared<InternetStatus>(false);
  args.stop = std::make_shared<std::atomic<bool>>(false);
  auto stop = args.stop;
  auto done = start_host_publish(std::move(args));
  std::printf("READY %u\n", socket_port(*opened->first));
  std::fflush(stdout);
  for (std::string line; std::getline(std::cin, line);) {
  }
  stop->store(true);
  done->wait(std::chrono::seconds(30));
  return 0;
}
