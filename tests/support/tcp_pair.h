// Two ends of one loopback TCP connection, made by the test.
#pragma once

#include "platform/socket.h"

namespace quorvant::testing {

struct TcpPair {
  platform::TcpStream client;  // the end that connected
  platform::TcpStream server;  // the end that accepted
};

// Connects over 127.0.0.1 to a listener on a port the system chooses; aborts on failure.
TcpPair tcp_pair();

}  // namespace quorvant::testing
