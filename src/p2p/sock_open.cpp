// bind_udp and open_p2p_socket: the shared socket's binding rules.
#include "p2p/sock.h"

#include "core/try.h"

namespace quorvant::p2p {
namespace {

using platform::IpAddress;
using platform::IpFamily;
using platform::UdpSocket;

IoResult<UdpSocket> dual_stack_bound(const SockAddr& address) {
  UdpSocket socket = TRY(UdpSocket::create(IpFamily::v6));
  // Must come before bind, since the system does not let this option change on a bound socket;
  // with it off, the one socket also carries IPv4 as mapped addresses.
  TRY(socket.set_v6_only(false));
  TRY(socket.bind(address));
  return socket;
}

}  // namespace

IoResult<BoundUdp> bind_udp(bool loopback, std::uint16_t port) {
  if (loopback) {
    UdpSocket socket = TRY(dual_stack_bound({*IpAddress::parse("::ffff:127.0.0.1"), port}));
    return BoundUdp{std::move(socket), true};
  }
  // A failure at any of the three steps, not only at bind, leads to the IPv4 socket below, and the
  // IPv6 error is dropped.
  if (auto socket = dual_stack_bound({IpAddress{IpFamily::v6, {}}, port})) return BoundUdp{std::move(*socket), true};
  UdpSocket socket = TRY(UdpSocket::create(IpFamily::v4));
  TRY(socket.bind({IpAddress{}, port}));
  return BoundUdp{std::move(socket), false};
}

IoResult<std::pair<SockHandle, ProbeReceiver>> open_p2p_socket(std::uint16_t port, bool loopback, const RoomId& room) {
  auto bound = bind_udp(loopback, port);
  if (!bound) bound = bind_udp(loopback, 0);  // the wanted port is taken: let the system choose
  if (!bound) return std::unexpected(bound.error());
  // Needed before Sock::create, which starts the receive path: drain reads until would_block, so a
  // blocking socket would hold up a runtime worker.
  TRY(bound->socket.set_nonblocking(true));
  auto [sender, receiver] = make_probe_queue();
  SockHandle sock = TRY(Sock::create(std::move(bound->socket), bound->dual, room, std::move(sender)));
  return std::pair{std::move(sock), std::move(receiver)};
}

}  // namespace quorvant::p2p
