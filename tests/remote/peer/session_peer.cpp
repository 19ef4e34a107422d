// One side of a maintenance session in its own process, for the two-process tests.
//   session_peer respond <code>          listen on 127.0.0.1, print the port, answer one helper
//                                        and echo every message until {"bye":true}
//   session_peer initiate <port> <code>  connect, send {"hello":true}, print the reply
//   session_peer script [<option>...] <port> [<code>] [<step>...]
//                                        connect to 127.0.0.1:<port> and play the steps: "recv"
//                                        prints the next message (or "closed"), "close" ends the
//                                        connection, any other step is a JSON message to send.
//     --psk <64 hex digits>  the pre-shared key itself, in place of <code>
//     --protocol <id>        the first handshake message carries <id> instead of our protocol id
//     --first <hex>          send these bytes as the first handshake frame (a replay), print
//                            "answered" for each frame the host sends back and "closed" when it
//                            ends the connection; no steps follow
//     --stdin                after the argument steps, take steps from standard input, one per
//                            line until its end, and answer each with one line: "connected" (or
//                            the failure) for the handshake first, then "sent" or "send failed:
//                            <text>" for a message, the message or "closed" for "recv", and
//                            "closed" for "close"
//   session_peer host <bind address> <code> <step>...
//                                        a scripted host for the helper side (scripted_host.cpp)
// A failed handshake prints "handshake failed: <text>" and exits with 3.
#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/json.h"
#include "p2p/pairing_keys.h"
#include "p2p/transport.h"
#include "platform/socket.h"
#include "remote/handshake.h"
#include "remote/session.h"
#include "scripted_helper.h"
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

struct ScriptArgs {
  std::uint16_t port = 0;
  remote::fixture::HelperScript helper;
  bool from_stdin = false;
  std::vector<std::string> steps;
};

// Options, then the port, the code unless --psk gave the key, then the steps.
std::optional<ScriptArgs> parse_script(const std::vector<std::string>& args) {
  ScriptArgs out;
  size_t i = 0;
  bool have_key = false;
  for (; i < args.size() && args[i].starts_with("--"); ++i) {
    if (args[i] == "--stdin") {
      out.from_stdin = true;
      continue;
    }
    if (i + 1 >= args.size()) return std::nullopt;
    const std::string& value = args[++i];
    auto bytes = core::bytes_from_hex(value);
    if (args[i - 1] == "--psk" && bytes && bytes->size() == out.helper.psk.size()) {
      std::copy(bytes->begin(), bytes->end(), out.helper.psk.begin());
      have_key = true;
    } else if (args[i - 1] == "--protocol") {
      out.helper.protocol = value;
    } else if (args[i - 1] == "--first" && bytes) {
      out.helper.first = std::move(*bytes);
    } else {
      return std::nullopt;
    }
  }
  if (i >= args.size()) return std::nullopt;
  out.port = static_cast<std::uint16_t>(std::stoi(args[i++]));
  if (!have_key) {
    if (i >= args.size()) return std::nullopt;
    out.helper.psk = p2p::derive_pairing_key(args[i++]).psk;
  }
  out.steps.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return out;
}

// One step on the session; the line it answers with (empty: nothing to print).
std::string play(remote::SecureSession& session, const std::string& step, bool acknowledge) {
  if (step == "recv") {
    auto reply = remote::recv_message(session, 60s);
    return reply && *reply ? core::to_compact(**reply) : std::string("closed");
  }
  if (step == "close") {
    session.close();
    return acknowledge ? "closed" : "";
  }
  auto message = core::parse_json_strict(step, "step", {.max_depth = 0});
  if (!message) return "send failed: " + message.error();
  auto sent = remote::send_message(session, *message);
  if (!sent) return "send failed: " + sent.error().message;
  return acknowledge ? "sent" : "";
}

// Plays a helper's part step by step, printing what the host answers.
int script(const ScriptArgs& args) {
  auto stream = platform::TcpStream::connect({"127.0.0.1", args.port}, 5s);
  if (!stream) return fail("connect: " + stream.error().message);
  auto transport = std::make_unique<p2p::TcpTransport>(std::move(*stream));
  if (args.helper.first) {
    for (const std::string& line : remote::fixture::replay_first_message(*transport, *args.helper.first))
      std::cout << line << std::endl;
    return 0;
  }
  auto session = remote::fixture::scripted_handshake(std::move(transport), args.helper);
  if (!session) {
    std::cout << "handshake failed: " << session.error() << std::endl;
    return 3;
  }
  if (args.from_stdin) std::cout << "connected" << std::endl;
  for (const std::string& step : args.steps) {
    std::string line = play(*session, step, args.from_stdin);
    if (line.starts_with("send failed: ") && !args.from_stdin) return fail(line);
    if (!line.empty()) std::cout << line << std::endl;
  }
  for (std::string step; args.from_stdin && std::getline(std::cin, step);) std::cout << play(*session, step, true) << std::endl;
  session->close();
  return 0;
}

int initiate(const std::string& port, const std::string& code) {
  return script(*parse_script({port, code, R"({"hello":true})", "recv"}));
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "respond" && argc == 3) return respond(argv[2]);
  if (mode == "initiate" && argc == 4) return initiate(argv[2], argv[3]);
  if (mode == "script") {
    if (auto args = parse_script(std::vector<std::string>(argv + 2, argv + argc))) return script(*args);
  }
  if (mode == "host" && argc >= 4)
    return remote::peer::scripted_host(argv[2], argv[3], std::vector<std::string>(argv + 4, argv + argc));
  std::cerr << "usage: session_peer respond <code> | initiate <port> <code> | script [<option>...] <port> [<code>] "
               "[<step>...] | host <bind address> <code> <step>...\n";
  return 64;
}
