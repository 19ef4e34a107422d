// A host session against a helper in the test: a scripted owner, a clock the test moves, and
// the helper's end of the connection, in this process (over TCP or a QUIC stream) or in a
// scripted helper process.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/bytes.h"
#include "core/command_line.h"
#include "core/json.h"
#include "p2p/pairing_keys.h"
#include "peer/scripted_helper.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "quic_test_support.h"
#include "remote/handshake.h"
#include "remote/host_session.h"
#include "remote/service_log.h"
#include "remote/session.h"
#include "remote_fixture.h"
#include "session_fixture.h"
#include "support/eventually.h"
#include "support/net_peers.h"
#include "support/tcp_pair.h"
#include "support/test_machine.h"

namespace quorvant::remote::fixture {

using namespace std::chrono_literals;
using quorvant::testing::eventually;

inline p2p::Key32 key_of(std::uint8_t fill) {
  p2p::Key32 key;
  key.fill(fill);
  return key;
}

// The owner's side as a test scripts it; records what the session asked and told.
class ScriptedBridge final : public OwnerBridge {
 public:
  using Command = std::function<std::expected<Json, std::string>(std::string_view cmd, const Json& args)>;

  bool ask_owner_consent(const PeerInfo& peer) override {
    std::function<bool(const PeerInfo&)> decide;
    {
      std::lock_guard lock(mutex_);
      asked_.push_back(peer);
      decide = consent_;
    }
    return decide(peer);
  }
  std::expected<Json, std::string> run_remote_command(std::string_view cmd, const Json& args) override {
    Command run;
    {
      std::lock_guard lock(mutex_);
      commands_.push_back(Json{{"cmd", cmd}, {"args", args}});
      run = command_;
    }
    return run(cmd, args);
  }
  void emit_service_event(const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back(payload);
    changed_.notify_all();
  }

  void set_consent(std::function<bool(const PeerInfo&)> decide) {
    std::lock_guard lock(mutex_);
    consent_ = std::move(decide);
  }
  void set_command(Command run) {
    std::lock_guard lock(mutex_);
    command_ = std::move(run);
  }
  std::vector<PeerInfo> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  std::vector<Json> commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
  }
  std::vector<Json> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits until at least `count` service events came.
  bool wait_events(size_t count) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] { return events_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::function<bool(const PeerInfo&)> consent_ = [](const PeerInfo&) { return true; };
  Command command_ = [](std::string_view, const Json&) -> std::expected<Json, std::string> { return Json{{"pong", true}}; };
  std::vector<PeerInfo> asked_;
  std::vector<Json> commands_;
  std::vector<Json> events_;
};

// The helper's end of one connection, in this process or in a scripted helper process.
class HelperEnd {
 public:
  virtual ~HelperEnd() = default;
  virtual bool send(const Json& message) = 0;
  // The next message; nothing once the connection ended or failed (or after 60 s of silence).
  virtual std::optional<Json> next() = 0;
  // Ends the connection as a broken link would.
  virtual void close() = 0;
};

// An established session in this process.
class SessionEnd final : public HelperEnd {
 public:
  explicit SessionEnd(SecureSession session) : session_(std::move(session)) {}
  bool send(const Json& message) override { return send_message(session_, message).has_value(); }
  std::optional<Json> next() override {
    auto got = recv_message(session_, 60s);
    if (!got || !*got) return std::nullopt;
    return std::move(**got);
  }
  void close() override { session_.close(); }

 private:
  SecureSession session_;
};

// session_peer in its --stdin script mode: each step is a line to it and one line back.
class ProcessEnd final : public HelperEnd {
 public:
  explicit ProcessEnd(platform::Process process)
      : process_(std::move(process)), lines_(std::make_unique<platform::LineReader>(process_.stdout_pipe())) {}
  ~ProcessEnd() override {
    process_.stdin_pipe().close();  // the end of its steps
    if (!process_.wait_for(30000ms)) process_.kill_tree();
  }
  // The next line the helper printed, empty when none came.
  std::string line() { return lines_->next(90000ms).value_or(""); }
  bool send(const Json& message) override { return step(core::to_compact(message)) == "sent"; }
  std::optional<Json> next() override {
    std::string got = step("recv");
    if (got.empty() || got == "closed") return std::nullopt;
    auto parsed = core::parse_json_strict(got, "helper", {.max_depth = 0});
    EXPECT_TRUE(parsed) << got;
    return parsed ? std::optional<Json>(std::move(*parsed)) : std::nullopt;
  }
  void close() override { EXPECT_EQ(step("close"), "closed"); }

 private:
  std::string step(const std::string& text) {
    if (!process_.stdin_pipe().write(text + "\n")) return "";
    return line();
  }
  platform::Process process_;
  std::unique_ptr<platform::LineReader> lines_;
};

// One connection: the host's session running on its own thread, and the helper's end.
struct Connection {
  std::future<bool> host;
  std::unique_ptr<HelperEnd> helper;  // none when the helper's handshake failed
  std::string refused;                // then the helper's failure text

  // Sends `message` and reads the next one (nothing on failure).
  std::optional<Json> call(const Json& message) {
    if (!helper || !helper->send(message)) return std::nullopt;
    return next();
  }
  std::optional<Json> next() { return helper ? helper->next() : std::nullopt; }
  // The host's result, once its session has ended.
  bool result() {
    EXPECT_EQ(host.wait_for(60s), std::future_status::ready);
    return host.get();
  }
};

inline const Json HELLO = {{"hello", true}, {"login", "anna"}, {"cabinet", "ABCDEFGHIJKLMNO"}, {"pc", "DESKTOP-HELP"}};

// `base` with the keys of `changes` laid over it.
inline Json with(Json base, const Json& changes) {
  base.update(changes);
  return base;
}

// The three ways a helper reaches the session in these tests.
enum class Way { tcp, process, quic };
inline std::string way_name(const ::testing::TestParamInfo<Way>& info) {
  switch (info.param) {
    case Way::tcp: return "InProcessTcp";
    case Way::process: return "HelperProcessTcp";
    case Way::quic: return "InProcessQuic";
  }
  return "";
}

// Runs the helper over TCP in this process; HostSessionWays runs it each way.
class HostSessionTest : public RemoteTest {
 public:
  void SetUp() override {
    RemoteTest::SetUp();
    host_ = std::make_shared<HostShared>();
    host_->psk = key_of(1);
    host_->bridge = bridge_;
    host_->clock = clock_;
    host_->timing.hello_wait = 20s;
    host_->timing.poll = 20ms;
  }
  virtual Way way() const { return Way::tcp; }
  // The path text the host is given: "lan" for a QUIC stream, "tcp" for the LAN listener.
  std::string path() const { return way() == Way::quic ? "lan" : "tcp"; }

  // Moves the host's monotonic clock forward.
  void advance(std::chrono::nanoseconds by) { clock_->advance(by); }

  // Starts the host's session on the transport `host_end` makes (on the host's thread) and the
  // helper's opening on `helper_end`.
  Connection start(std::function<std::unique_ptr<p2p::Transport>()> host_end,
                   std::unique_ptr<p2p::Transport> helper_end, const HelperScript& script, std::string peer) {
    Connection c;
    c.host = std::async(std::launch::async, [host = host_, host_end, peer, path = path()]() mutable {
      auto transport = host_end();
      return transport && host_session(std::move(transport), peer, path, *host);
    });
    if (!helper_end) return c;
    if (script.first) {
      for (const std::string& word : replay_first_message(*helper_end, *script.first)) c.refused += word + " ";
      return c;
    }
    auto session = scripted_handshake(std::move(helper_end), script);
    if (session) c.helper = std::make_unique<SessionEnd>(std::move(*session));
    if (!session) c.refused = session.error();
    return c;
  }
  // A connection whose helper opens as `script` says. Without a session, `refused` holds the
  // handshake's failure text, or for a replay what the host did ("answered closed ").
  Connection open(const HelperScript& script = helper_script(key_of(1)), std::string peer = "192.168.1.20") {
    if (way() == Way::quic) {
      auto helper_end = p2p::fixture::open_quic_stream(p2p::fixture::endpoint_address(*quic_server()));
      return start([server = quic_server()] { return p2p::fixture::accept_quic_stream(server); },
                   std::move(helper_end), script, peer);
    }
    if (way() == Way::process) return open_process(script, peer);
    auto pair = std::make_shared<quorvant::testing::TcpPair>(quorvant::testing::tcp_pair());
    return start([pair] { return tcp_transport(std::move(pair->server)); }, tcp_transport(std::move(pair->client)),
                 script, peer);
  }
  Connection open(const p2p::Key32& helper_key) { return open(helper_script(helper_key)); }
  // A connection whose hello was accepted: the accept message in `accept`.
  Connection accepted(const Json& hello = HELLO) {
    size_t connected = connected_lines();
    Connection c = open();
    EXPECT_TRUE(c.helper) << c.refused;
    auto answer = c.call(hello);
    EXPECT_TRUE(answer && (*answer)["ok"] == true) << (answer ? core::to_compact(*answer) : "nothing");
    accept_ = answer.value_or(Json());
    // The accept goes out just before the session starts: wait until it has started and logged
    // so (a kick or a clock move before that would be overtaken by the start).
    (void)eventually([&] { return session_info() && connected_lines() != connected; });
    EXPECT_TRUE(session_info());
    return c;
  }
  static size_t connected_lines() {
    auto lines = log_lines();
    return std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.ends_with(" | Подключился | true"); });
  }
  // Ends the session by breaking the link and waits for the host to record it.
  void break_link(Connection& c) {
    c.helper->close();
    EXPECT_TRUE(c.result());
  }

  // The log of this run, oldest first, as "who | what | ok".
  static std::vector<std::string> log_lines() {
    std::vector<std::string> out;
    auto entries = service_log_newest(SERVICE_LOG_KEPT);
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
      out.push_back(it->who + " | " + it->what + " | " + (it->ok ? "true" : "false"));
    return out;
  }
  std::optional<SessionInfo> session_info() const {
    std::lock_guard lock(host_->session.mutex);
    return host_->session.value;
  }
  std::optional<ResumeInfo> resume_info() const {
    std::lock_guard lock(host_->resume.mutex);
    return host_->resume.value;
  }

  std::shared_ptr<ScriptedBridge> bridge_ = std::make_shared<ScriptedBridge>();
  std::shared_ptr<HostShared> host_;
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>(platform::system_clock()->now());
  Json accept_;

 private:
  p2p::QuicEndpointHandle quic_server() {
    if (!quic_server_) quic_server_ = p2p::fixture::open_endpoint(true);
    return quic_server_;
  }
  // session_peer connects to a listener of ours; the host's thread accepts it.
  Connection open_process(const HelperScript& script, const std::string& peer) {
    auto listener = std::make_shared<platform::TcpListener>(platform::TcpListener::bind({"127.0.0.1", 0}).value());
    std::vector<std::string> argv = {SESSION_PEER, "script", "--psk", core::to_hex(script.psk)};
    if (script.protocol != PROTOCOL_ID) argv.insert(argv.end(), {"--protocol", script.protocol});
    if (script.first) argv.insert(argv.end(), {"--first", core::to_hex(*script.first)});
    argv.insert(argv.end(), {"--stdin", std::to_string(listener->local_address()->port)});
    platform::SpawnOptions options;
    options.in = platform::Stdio::pipe;
    options.out = platform::Stdio::pipe;
    auto process = platform::spawn({SESSION_PEER, core::build_command_line(argv).value(), options});
    EXPECT_TRUE(process) << process.error();
    Connection c = start(
        [listener]() -> std::unique_ptr<p2p::Transport> {
          auto accepted = listener->accept(30000ms);
          if (!accepted) return nullptr;
          return tcp_transport(std::move(accepted->first));
        },
        nullptr, script, peer);
    if (!process) return c;
    auto helper = std::make_unique<ProcessEnd>(std::move(*process));
    std::string first = helper->line();
    if (first == "connected") {
      c.helper = std::move(helper);
    } else if (script.first) {
      for (std::string line = first; !line.empty(); line = helper->line()) c.refused += line + " ";
    } else {
      c.refused = first.starts_with("handshake failed: ") ? first.substr(18) : first;
    }
    return c;
  }
  p2p::QuicEndpointHandle quic_server_;
};

// The tests that run with the helper each way: in this process over TCP, as a scripted process
// over loopback TCP, and in this process over a QuicStream.
class HostSessionWays : public HostSessionTest, public ::testing::WithParamInterface<Way> {
 public:
  void SetUp() override {
    HostSessionTest::SetUp();
    if (way() == Way::quic) QUORVANT_REQUIRE_NET_FRAME();
  }
  Way way() const override { return GetParam(); }
};

}  // namespace quorvant::remote::fixture
