// A host session against a helper in the test: a scripted owner, a clock the test moves, and
// the helper's end of the connection.
#pragma once

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "p2p/pairing_keys.h"
#include "remote/handshake.h"
#include "remote/host_session.h"
#include "remote/service_log.h"
#include "remote/session.h"
#include "session_fixture.h"
#include "support/tcp_pair.h"
#include "support/test_machine.h"

namespace quorvant::remote::testing {

using namespace std::chrono_literals;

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

// One connection: the host's session running on its own thread, and the helper's end.
struct Connection {
  std::future<bool> host;
  std::optional<SecureSession> helper;

  // Sends `message` and reads the next one (nothing on failure).
  std::optional<Json> call(const Json& message) {
    if (!helper || !send_message(*helper, message)) return std::nullopt;
    return next();
  }
  std::optional<Json> next() {
    auto got = recv_message(*helper, 60s);
    if (!got || !*got) return std::nullopt;
    return std::move(**got);
  }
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

class HostSessionTest : public quorvant::testing::MachineTest {
 public:
  void SetUp() override {
    MachineTest::SetUp();
    host_ = std::make_shared<HostShared>();
    host_->psk = key_of(1);
    host_->bridge = bridge_;
    host_->clock = [this] { return base_ + std::chrono::nanoseconds(offset_.load()); };
    host_->timing.hello_wait = 20s;
    host_->timing.poll = 20ms;
  }

  // Moves the host's monotonic clock forward.
  void advance(std::chrono::nanoseconds by) { offset_ += by.count(); }

  // Starts the host's session on `transport` and runs the helper's handshake on `helper_end`.
  Connection start(std::unique_ptr<p2p::Transport> host_end, std::unique_ptr<p2p::Transport> helper_end,
                   const p2p::Key32& helper_key, std::string peer = "192.168.1.20", std::string path = "tcp") {
    Connection c;
    auto host = host_;
    c.host = std::async(std::launch::async, [host, end = std::move(host_end), peer, path]() mutable {
      return host_session(std::move(end), peer, path, *host);
    });
    auto session = initiator_handshake(std::move(helper_end), helper_key);
    if (session) c.helper.emplace(std::move(*session));
    return c;
  }
  Connection open(const p2p::Key32& helper_key = key_of(1)) {
    auto pair = quorvant::testing::tcp_pair();
    return start(tcp_transport(std::move(pair.server)), tcp_transport(std::move(pair.client)), helper_key);
  }
  // A connection whose hello was accepted: the accept message in `accept`.
  Connection accepted(const Json& hello = HELLO) {
    Connection c = open();
    EXPECT_TRUE(c.helper);
    auto answer = c.call(hello);
    EXPECT_TRUE(answer && (*answer)["ok"] == true) << (answer ? core::to_compact(*answer) : "nothing");
    accept_ = answer.value_or(Json());
    // The accept goes out just before the session starts: wait until it has (a kick or a clock
    // move before that would be overtaken by the start).
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!session_info() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(session_info());
    return c;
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
  MonoTime base_ = std::chrono::steady_clock::now();
  std::atomic<std::int64_t> offset_{0};
  Json accept_;
};

}  // namespace quorvant::remote::testing
