// One side of a maintenance session in its own process, for the two-process tests.
//   session_peer respond <code>          listen on 127.0.0.1, print the port, answer one helper
//                                        and echo every message until {"bye":true}
//   session_peer initiate <port> <code>  connect, send {"hello":true}, print the reply
//   session_peer script <port> <code> <step>...
//                                        connect and play the steps: "recv" prints the next
//                                        message (or "closed"), any other step is a JSON
//                                        message to send
//   session_peer host <bind address> <code> <step>...
//                                        a scripted host for the helper side (scripted_host.cpp)
// A failed handshake prints "handshake failed: <text>" and exits with 3.
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "p2p/pairing_keys.h"
#include "p2p/transport.h"
#include "platform/socket.h"
#include "remote/handshake.h"
#include "remote/session.h"
#include "scripted_host.h"

namespace {

using namespace quorvant;
using namespace std::chrono_literals;

int fail(const std::string& what) {
  std::cout << what << std::endl;
  return 2;
}

int respond(const std::string& code) {
  auto listener = platform::TcpListener::bind({"127.0.0.1", 0});
  if (!listener) return fail("bind: " + listener.error().message);
  std::cout << listener->local_address()->port << std::endl;
  p2p::PairingKeys keys = p2p::derive_pairing_key(code);
  auto accepted = listener->accept(30s);
  if (!accepted) return fail("accept: " + accepted.error().message);
  auto session =
      remote::responder_handshake(std::make_unique<p2p::TcpTransport>(std::move(accepted->first)), keys.psk);
  if (!session) {
    std::cout << "handshake failed: " << session.error().text << std::endl;
    return 3;
  }
  for (;;) {
    auto message = remote::recv_message(*session, std::nullopt);
    if (!message) return fail("receive: " + message.error().message);
    if ((*message)->is_object() && (*message)->contains("bye")) break;
    if (auto sent = remote::send_message(*session, **message); !sent) return fail("send: " + sent.error().message);
  }
  session->close();
  std::cout << "bye" << std::endl;
  return 0;
}

// Plays a helper's part step by step, printing what the host answers.
int script(std::uint16_t port, const std::string& code, const std::vector<std::string>& steps) {
  p2p::PairingKeys keys = p2p::derive_pairing_key(code);
  auto stream = platform::TcpStream::connect({"127.0.0.1", port}, 5s);
  if (!stream) return fail("connect: " + stream.error().message);
  auto session = remote::initiator_handshake(std::make_unique<p2p::TcpTransport>(std::move(*stream)), keys.psk);
  if (!session) {
    std::cout << "handshake failed: " << session.error().text << std::endl;
    return 3;
  }
  for (const std::string& step : steps) {
    if (step == "recv") {
      auto reply = remote::recv_message(*session, 60s);
      std::cout << (reply && *reply ? core::to_compact(**reply) : std::string("closed")) << std::endl;
      continue;
    }
    auto message = core::parse_json_strict(step, "step", {.max_depth = 0});
    if (!message) return fail("step: " + message.error());
    if (auto sent = remote::send_message(*session, *message); !sent) return fail("send: " + sent.error().message);
  }
  session->close();
  return 0;
}

int initiate(std::uint16_t port, const std::string& code) { return script(port, code, {R"({"hello":true})", "recv"}); }

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "respond" && argc == 3) return respond(argv[2]);
  if (mode == "initiate" && argc == 4) return initiate(static_cast<std::uint16_t>(std::stoi(argv[2])), argv[3]);
  if (mode == "script" && argc >= 4)
    return script(static_cast<std::uint16_t>(std::stoi(argv[2])), argv[3], std::vector<std::string>(argv + 4, argv + argc));
  if (mode == "host" && argc >= 4)
    return remote::peer::scripted_host(argv[2], argv[3], std::vector<std::string>(argv + 4, argv + argc));
  std::cerr << "usage: session_peer respond <code> | initiate <port> <code> | script <port> <code> <step>... | host <bind address> <code> <step>...\n";
  return 64;
}
