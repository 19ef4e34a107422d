#include "support/tcp_pair.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace quorvant::testing {

TcpPair tcp_pair() {
  using namespace std::chrono_literals;
  auto listener = platform::TcpListener::bind({"127.0.0.1", 0});
  if (!listener) std::abort();
  auto client = platform::TcpStream::connect(listener->local_address().value(), 5000ms);
  if (!client) std::abort();
  auto accepted = listener->accept(5000ms);
  if (!accepted) std::abort();
  return {std::move(*client), std::move(accepted->first)};
}

std::expected<platform::TcpStream, std::string> connect_from(const std::string& source, const platform::SocketAddress& to,
                                                             bool reset_on_close) {
  auto address = [](const std::string& ip, std::uint16_t port) {
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_port = htons(port);
    inet_pton(AF_INET, ip.c_str(), &out.sin_addr);
    return out;
  };
  int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (handle < 0) return std::unexpected(std::strerror(errno));
  platform::TcpStream stream{platform::UniqueFd(handle)};  // closes it on every path
  sockaddr_in local = address(source, 0), remote = address(to.ip, to.port);
  // The port is then chosen by the connect, for this destination: a bare bind hands every
  // connection from one source the same port, whose address pair the host may still keep in
  // TIME_WAIT from an earlier connection (of this test or of one before it in this process).
  int no_port = 1;
  (void)::setsockopt(handle, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &no_port, sizeof no_port);
  const linger abort_on_close{.l_onoff = 1, .l_linger = 0};
  if (reset_on_close && ::setsockopt(handle, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close) != 0)
    return std::unexpected(std::strerror(errno));
  if (::bind(handle, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(handle, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0)
    return std::unexpected(std::strerror(errno));
  return stream;
}

}  // namespace quorvant::testing
