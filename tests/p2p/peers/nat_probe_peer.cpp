// Runs the NAT probe once on a fresh socket and prints "<class> <mapped address or ->", so a
// test can probe from another namespace of its test network.
// usage: nat_probe_peer <resolver v4 address:port> <STUN server>...
#include <cstdio>

#include "p2p/nat_probe.h"

int main(int argc, char** argv) {
  using namespace quorvant::p2p;
  if (argc < 3) {
    std::fprintf(stderr, "usage: nat_probe_peer <resolver> <server>...\n");
    return 2;
  }
  NetSettings settings = default_net_settings();
  settings.resolver_v4 = argv[1];
  settings.stun_servers.assign(argv + 2, argv + argc);
  auto opened = open_p2p_socket(0, false, {});
  if (!opened) {
    std::fprintf(stderr, "no socket: %s\n", opened.error().message.c_str());
    return 1;
  }
  NatProbeResult result = nat_probe(opened->first, false, false, settings, {std::chrono::milliseconds(200), 4});
  std::printf("%s %s\n", std::string(nat_class_text(result.nat)).c_str(),
              result.mapped ? result.mapped->to_string().c_str() : "-");
  return 0;
}
