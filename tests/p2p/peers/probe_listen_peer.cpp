// A UDP listener for another namespace of the NAT test network: prints the port it bound, then
// "<kind> <source>" for each probe datagram (kind "?" for anything else), until `count` arrived
// or nothing came for 60 s.
// usage: probe_listen_peer <count>
#include <cstdio>
#include <string>
#include <vector>

#include "p2p/stun_codec.h"
#include "platform/udp_socket.h"

int main(int argc, char** argv) {
  using namespace quorvant;
  if (argc != 2) {
    std::fprintf(stderr, "usage: probe_listen_peer <count>\n");
    return 2;
  }
  int count = std::stoi(argv[1]);
  auto socket = platform::UdpSocket::create(platform::IpFamily::v4);
  if (!socket || !socket->bind({platform::IpAddress::v4(0, 0, 0, 0), 0})) {
    std::fprintf(stderr, "no socket\n");
    return 1;
  }
  std::printf("%u\n", static_cast<unsigned>(socket->local_address()->port));
  std::fflush(stdout);
  std::vector<std::uint8_t> buffer(2048);
  for (int i = 0; i < count; ++i) {
    auto got = socket->receive_from(buffer, std::chrono::seconds(60));
    if (!got) return 1;
    auto probe = p2p::ProbePacket::parse(std::span(buffer.data(), got->size));
    char kind = probe ? static_cast<char>(probe->kind) : '?';
    std::printf("%c %s\n", kind, platform::canonical_address(got->source).to_string().c_str());
    std::fflush(stdout);
  }
  return 0;
}
