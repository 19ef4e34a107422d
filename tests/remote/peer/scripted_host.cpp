// A host that plays a script against the helper side, one step per argument:
//   accept     wait for the next connection (prints "accepted")
//   handshake  answer the handshake with the code's key; a failure prints "handshake failed:
//              <text>" and drops the connection, as the real host does
//   other-key  read the first handshake message and answer with a second one made under
//              another key, which the helper cannot decrypt
//   silent     answer nothing until the helper closes (prints "closed")
//   recv       print the next message, or "closed"
//   echo       print the next message (a command) and answer it with its own id and
//              {"ok": true, "result": {"cmd": ..., "args": ...}}
//   drop       close the connection
//   reset      close the connection abortively, unread, as a host turns a try away
//   unlisten   close the listener: later connects are refused
//   wait       read one line from standard input (the test says when to go on)
//   {...}      any other step is a JSON message to send as it is
#include "scripted_host.h"

#include <chrono>
#include <iostream>
#include <memory>
#include <optional>

#include "core/json.h"
#include "p2p/pairing_keys.h"
#include "p2p/transport.h"
#include "platform/socket.h"
#include "remote/handshake.h"
#include "remote/noise.h"
#include "remote/session.h"

namespace quorvant::remote::peer {
namespace {

using namespace std::chrono_literals;

constexpr auto STEP_LIMIT = 120s;  // a step that waits longer than this means the test is gone

struct Host {
  p2p::PairingKeys keys;
  std::optional<platform::TcpListener> listener;
  std::unique_ptr<p2p::Transport> raw;  // accepted, before the handshake
  std::optional<SecureSession> session;

  void drop() {
    if (raw) raw->close();
    if (session) session->close();
    raw.reset();
    session.reset();
  }
  p2p::Transport* link() { return session ? &session->transport() : raw.get(); }
};

void print(const std::string& line) { std::cout << line << std::endl; }

// A valid second handshake message of a handshake under another key.
core::Bytes second_message_of_another_key() {
  NoiseKey other;
  other.fill(0x5A);
  NnPsk0Handshake initiator(NoiseRole::initiator, other), responder(NoiseRole::responder, other);
  auto first = initiator.write_message(core::as_bytes(PROTOCOL_ID));
  (void)responder.read_message(*first);
  return *responder.write_message({});
}

void accept(Host& host) {
  auto accepted = host.listener->accept(STEP_LIMIT);
  if (!accepted) return print("accept: " + accepted.error().message);
  host.drop();
  host.raw = std::make_unique<p2p::TcpTransport>(std::move(accepted->first));
  print("accepted");
}

void handshake(Host& host) {
  auto session = responder_handshake(std::move(host.raw), host.keys.psk);
  if (!session) return print("handshake failed: " + session.error().text);
  host.session.emplace(std::move(*session));
}

void answer_with_other_key(Host& host) {
  if (!read_frame(*host.raw)) return print("closed");
  (void)write_frame(*host.raw, second_message_of_another_key());
}

void silent(Host& host) {
  p2p::Transport* link = host.link();
  (void)link->set_read_timeout(STEP_LIMIT);
  std::uint8_t byte;
  for (;;) {
    auto got = link->read({&byte, 1});
    if (!got || *got == 0) break;
  }
  print("closed");
}

std::optional<Json> receive(Host& host) {
  auto got = recv_message(*host.session, STEP_LIMIT);
  if (!got || !*got) {
    print("closed");
    return std::nullopt;
  }
  print(core::to_compact(**got));
  return std::move(**got);
}

void echo(Host& host) {
  auto command = receive(host);
  if (!command || !command->is_object()) return;
  Json reply{{"id", command->value("id", Json(nullptr))},
             {"ok", true},
             {"result", {{"cmd", command->value("cmd", Json(nullptr))}, {"args", command->value("args", Json(nullptr))}}}};
  (void)send_message(*host.session, reply);
}

void send(Host& host, const std::string& step) {
  auto message = core::parse_json_strict(step, "step", {.max_depth = 0});
  if (!message) return print("step: " + message.error());
  if (auto sent = send_message(*host.session, *message); !sent) print("send: " + sent.error().message);
}

void play(Host& host, const std::string& step) {
  if (step == "accept") return accept(host);
  if (step == "unlisten") return host.listener.reset();
  if (step == "wait") {
    std::string line;
    std::getline(std::cin, line);
    return;
  }
  if (!host.raw && !host.session) return print(step + ": no connection");
  if (step == "handshake") return handshake(host);
  if (step == "other-key") return answer_with_other_key(host);
  if (step == "silent") return silent(host);
  if (step == "drop") return host.drop();
  if (step == "reset") {
    if (host.raw) host.raw->reset();
    return host.drop();
  }
  if (!host.session) return print(step + ": no session");
  if (step == "recv") return (void)receive(host);
  if (step == "echo") return echo(host);
  send(host, step);
}

}  // namespace

int scripted_host(const std::string& bind, const std::string& code, const std::vector<std::string>& steps) {
  auto address = platform::SockAddr::parse(bind);
  if (!address) {
    print("bind: not a socket address: " + bind);
    return 2;
  }
  Host host{p2p::derive_pairing_key(code), std::nullopt, nullptr, std::nullopt};
  auto listener = platform::TcpListener::bind({address->ip.to_string(), address->port});
  if (!listener) {
    print("bind: " + listener.error().message);
    return 2;
  }
  print(std::to_string(listener->local_address()->port));
  host.listener.emplace(std::move(*listener));
  for (const std::string& step : steps) play(host, step);
  host.drop();
  return 0;
}

}  // namespace quorvant::remote::peer
