// Two ends of one loopback TCP connection, made by the test.
#pragma once

#include <expected>
#include <string>

#include "platform/socket.h"

namespace quorvant::testing {

struct TcpPair {
  platform::TcpStream client;  // the end that connected
  platform::TcpStream server;  // the end that accepted
};

// Connects over 127.0.0.1 to a listener on a port the system chooses; aborts on failure.
TcpPair tcp_pair();

// A blocking TCP connection to `to` from the local IPv4 address `source` (any 127.x.y.z works on
// loopback), so that a test can play several peers; the system's error text on failure. With
// `reset_on_close`, closing the stream resets the connection (as a crashed peer's system does)
// instead of ending it with a FIN.
std::expected<platform::TcpStream, std::string> connect_from(const std::string& source, const platform::SocketAddress& to,
                                                             bool reset_on_close = false);

}  // namespace quorvant::testing
