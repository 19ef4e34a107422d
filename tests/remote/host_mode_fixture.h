// Maintenance mode driven through its commands on a winsim machine root: the owner's account, a
// page that answers consent, helpers that connect from chosen loopback addresses, and the host's
// state as the tests look at it.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "fake_dht.h"
#include "p2p/pairing_keys.h"
#include "remote/account.h"
#include "remote/commands.h"
#include "remote/handshake.h"
#include "remote/noise.h"
#include "remote/host_mode.h"
#include "remote/host_state.h"
#include "remote/service_log.h"
#include "host_session_fixture.h"
#include "session_fixture.h"
#include "shell/background.h"
#include "shell/command.h"
#include "shell/events.h"
#include "support/tcp_pair.h"
#include "remote_fixture.h"
#include "support/test_machine.h"

namespace quorvant::remote::fixture {

using namespace std::chrono_literals;

inline constexpr const char* OWNER = "owner";
inline constexpr const char* OWNER_PASSWORD = "correct horse";
inline const Json OWNER_LOGIN = {{"login", OWNER}, {"password", OWNER_PASSWORD}};

inline constexpr const char* WRONG_CODE = "AAAA-BBBB-CCCC-DDDD";  // a code no start issues

inline std::uint16_t port_of(const Json& status) { return status["port"].get<std::uint16_t>(); }

// A plain TCP connection from `source` to the mode's LAN port (a closed stream, and a failure,
// when it did not connect).
inline platform::TcpStream raw_from(const std::string& source, std::uint16_t port) {
  auto stream = quorvant::testing::connect_from(source, {"127.0.0.1", port});
  if (!stream) {
    ADD_FAILURE() << stream.error();
    return {};
  }
  return std::move(*stream);
}

inline bool send_bytes(platform::TcpStream& stream, core::ByteView bytes) {
  while (!bytes.empty()) {
    auto n = stream.send(bytes);
    if (!n || *n == 0) return false;
    bytes = bytes.subspan(*n);
  }
  return true;
}

// Whether the host closed `stream` within `limit` without sending a byte.
inline bool closed_unanswered(platform::TcpStream& stream, std::chrono::milliseconds limit) {
  (void)stream.set_receive_timeout(static_cast<std::uint32_t>(limit.count()));
  std::uint8_t byte = 0;
  auto n = stream.receive({&byte, 1});
  return (n && *n == 0) || (!n && n.error().kind != platform::IoErrorKind::timed_out);
}

// Handshake message 1 as a helper with `psk` makes it, framed.
inline core::Bytes first_frame(const p2p::Key32& psk) {
  NnPsk0Handshake noise(NoiseRole::initiator, psk);
  core::Bytes message = noise.write_message(core::as_bytes("quorvant-service-2")).value();
  core::Bytes frame{static_cast<std::uint8_t>(message.size() >> 8), static_cast<std::uint8_t>(message.size())};
  frame.insert(frame.end(), message.begin(), message.end());
  return frame;
}

// `frame` (a first message made with a wrong code) from `source`: true when the host closed the
// connection unanswered.
inline bool wrong_code_from(const std::string& source, std::uint16_t port, core::ByteView frame) {
  auto stream = raw_from(source, port);
  return send_bytes(stream, frame) && closed_unanswered(stream, 60s);
}

class HostModeTest : public RemoteTest {
 public:
  void SetUp() override {
    RemoteTest::SetUp();
    ASSERT_TRUE(set_login_and_password(OWNER, OWNER_PASSWORD, std::nullopt));
    // Outside services nobody answers, so the internet mode stays on this machine; its DHT is
    // the test's own.
    write_net_settings(R"({"stunServers": ["127.0.0.1:9"], "resolverV4": "127.0.0.1:9", "resolverV6": "[::1]:9",
                           "igdRootUrl": "http://127.0.0.1:9/igd.xml"})");
    options_.clock = clock_;
    options_.timing.poll = 20ms;
    options_.bridge = {60s, 60s};
    options_.dht = dht_;
    options_.internet_timings.stun = {50ms, 2};
    set_host_mode_options(options_);
  }
  void write_net_settings(const std::string& json) { write_text(local_app_data() / "Quorvant" / "net_settings.json", json); }
  // Moves the host's monotonic clock forward.
  void advance(std::chrono::nanoseconds by) { clock_->advance(by); }

  static std::expected<Json, std::string> start(Json args = OWNER_LOGIN) {
    return shell::invoke_command("service_host_start", args);
  }
  static Json info() { return shell::invoke_command("service_host_info", Json::object()).value(); }
  static std::vector<std::vector<std::string>> netsh_calls() { return quorvant::testing::tool_calls("netsh.exe"); }
  // "who | what | ok" of this run's log, oldest first.
  static std::vector<std::string> log_lines() { return HostSessionTest::log_lines(); }
  static size_t log_count(const std::string& line) {
    auto lines = log_lines();
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
  }
  // The running mode's shared record (null while off).
  static std::shared_ptr<HostShared> shared() {
    auto& slot = host_slot();
    std::lock_guard held(slot.mutex);
    return slot.value ? slot.value->shared : nullptr;
  }

  // A helper's connection from `source` to the mode's LAN port, through the handshake with `code`.
  static std::expected<SecureSession, HandshakeError> helper(const std::string& source, std::uint16_t port,
                                                             const std::string& code) {
    auto stream = quorvant::testing::connect_from(source, {"127.0.0.1", port});
    if (!stream) return std::unexpected(HandshakeError{HandshakeStep::read_message, stream.error()});
    return initiator_handshake(tcp_transport(std::move(*stream)), p2p::derive_pairing_key(code).psk);
  }
  // The page: every consent request allowed, and "ping" answered as the page does.
  void page_allows() {
    auto reply = [](const Json& request, const Json& value) {
      (void)shell::invoke_command("service_ui_reply", Json{{"reqId", request["reqId"]}, {"value", value}});
    };
    consent_ = shell::listen_event("service-request", [reply](const Json& request) {
      reply(request, {{"allow", true}, {"policy", "ask"}});
    });
    commands_ = shell::listen_event("service-cmd", [reply](const Json& request) {
      reply(request, request["cmd"] == "ping" ? Json{{"ok", true}, {"result", {{"pong", true}}}}
                                              : Json{{"ok", false}, {"error", "не выполнено"}});
    });
  }

  HostModeOptions options_;
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>(platform::system_clock()->now());
  std::shared_ptr<p2p::fixture::FakeDht> dht_ = std::make_shared<p2p::fixture::FakeDht>();
  shell::EventListener consent_, commands_;
};

}  // namespace quorvant::remote::fixture
