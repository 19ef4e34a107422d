// bind_udp and open_p2p_socket: the shared socket's binding rules.
#include "p2p/sock.h"

namespace quorvant::p2p {
namespace {

using platform::IpAddress;
using platform::IpFamily;
using platform::UdpSocket;

IoResult<UdpSocket> dual_stack_bound(const SockAddr& address) {
  auto socket = UdpSocket::create(IpFamily::v6);
  if (!socket) return socket;
  if (auto off = socket->set_v6_only(false); !off) return std::unexpected(off.error());
  if (auto bound = socket->bind(address); !bound) return std::unexpected(bound.error());
  return socket;
}

}  // namespace

IoResult<BoundUdp> bind_udp(bool loopback, std::uint16_t port) {
  if (loopback) {
    auto socket = dual_stack_bound({*IpAddress::parse("::ffff:127.0.0.1"), port});
    if (!socket) return std::unexpected(socket.error());
    return BoundUdp{std::move(*socket), true};
  }
  if (auto socket = dual_stack_bound({IpAddress{IpFamily::v6, {}}, port})) return BoundUdp{std::move(*socket), true};
  auto socket = UdpSocket::create(IpFamily::v4);
  if (!socket) return std::unexpected(socket.error());
  if (auto bound = socket->bind({IpAddress{}, port}); !bound) return std::unexpected(bound.error());
  return BoundUdp{std::move(*socket), false};
}

IoResult<std::pair<SockHandle, ProbeReceiver>> open_p2p_socket(std::uint16_t port, bool loopback, const RoomId& room) {
  auto bound = bind_udp(loopback, port);
  if (!bound) bound = bind_udp(loopback, 0);  // the wanted port is taken: let the system choose
  if (!bound) return std::unexpected(bound.error());
  if (auto nonblocking = bound->socket.set_nonblocking(true); !nonblocking) return std::unexpected(nonblocking.error());
  auto [sender, receiver] = make_probe_queue();
  auto sock = Sock::create(std::move(bound->socket), bound->dual, room, std::move(sender));
  if (!sock) return std::unexpected(sock.error());
  return std::pair{std::move(*sock), std::move(receiver)};
}

}  // namespace quorvant::p2p
