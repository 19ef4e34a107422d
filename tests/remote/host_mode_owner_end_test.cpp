// The owner's word against a helper that holds a message open, breaks its link while a command
// runs, or asks for a large reply and stops reading (over TCP and QUIC): a kick or "off" ends the
// session within a second whatever the host is doing with the link, nothing of the session stays,
// a command completed after the word never runs, and a session the owner ended is never resumed
// without the owner's consent, however its last write went. One message has a total time from its
// first byte however slowly its bytes come.
#include <atomic>
#include <cstdio>
#include <thread>

#include "host_mode_fixture.h"
#include "p2p/p2p_log.h"
#include "quic_test_support.h"
#include "remote/host_session.h"

namespace quorvant::remote {
namespace {

using namespace std::chrono_literals;
using fixture::HELLO;
using fixture::HostModeTest;
using fixture::port_of;
using testing::eventually;
using Clock = std::chrono::steady_clock;
using fixture::Way;

// The helper's TCP connection whose writes can be kept back, so that the test sends a sealed
// message's bytes as slowly as it likes.
class HeldTransport final : public p2p::Transport {
 public:
  explicit HeldTransport(platform::TcpStream stream) : inner_(std::move(stream)) {}
  p2p::IoResult<size_t> read(std::span<std::uint8_t> buffer) override { return inner_.read(buffer); }
  p2p::IoResult<size_t> write(std::span<const std::uint8_t> bytes) override {
    if (!hold_) return inner_.write(bytes);
    held_.insert(held_.end(), bytes.begin(), bytes.end());
    return bytes.size();
  }
  p2p::IoResult<void> flush() override { return {}; }
  p2p::IoResult<bool> wait_readable(p2p::Timeout timeout) override { return inner_.wait_readable(timeout); }
  p2p::IoResult<void> set_read_timeout(p2p::Timeout timeout) override { return inner_.set_read_timeout(timeout); }
  void close() override { inner_.close(); }

  // Keeps later writes back instead of sending them.
  void hold() { hold_ = true; }
  core::Bytes take_held() { return std::exchange(held_, {}); }
  // Sends `bytes` as they are; false once the host has closed.
  bool send_raw(core::ByteView bytes) { return inner_.write_all(bytes).has_value(); }

 private:
  p2p::TcpTransport inner_;
  bool hold_ = false;
  core::Bytes held_;
};

// Sends `bytes` one at a time, `gap` apart, on its own thread until they are sent, the host
// closes or the test stops it.
class Drip {
 public:
  Drip(HeldTransport& transport, core::Bytes bytes, std::chrono::milliseconds gap)
      : thread_([this, &transport, bytes = std::move(bytes), gap](std::stop_token stop) {
          for (std::uint8_t byte : bytes) {
            if (stop.stop_requested() || !transport.send_raw({&byte, 1})) return;
            sent_.fetch_add(1);
            std::this_thread::sleep_for(gap);
          }
          done_.store(true);
        }) {}
  size_t sent() const { return sent_.load(); }
  bool done() const { return done_.load(); }

 private:
  std::atomic<size_t> sent_{0};
  std::atomic<bool> done_{false};
  std::jthread thread_;  // last: it uses the counters
};

const Json TWEAK = {{"cmd", "tweak"}, {"id", 7}, {"args", {{"id", "smartscreen-off"}, {"action", "apply"}}}};
constexpr const char* TWEAK_DONE = "Включил твик smartscreen-off: не выполнено";

enum class OwnerWord { kick, stop };

class HostOwnerEndTest : public HostModeTest {
 public:
  void SetUp() override {
    options_.timing.message_read = 4s;
    HostModeTest::SetUp();
    page_allows();
    page_commands_ = shell::listen_event("service-cmd", [this](const Json& request) {
      std::lock_guard held(mutex_);
      page_saw_.push_back(request["cmd"].get<std::string>());
    });
  }

  // An admitted helper from 127.0.0.1 on a fresh mode; its transport stays reachable.
  std::optional<SecureSession> admitted() {
    auto status = start();
    if (!status) {
      ADD_FAILURE() << status.error();
      return std::nullopt;
    }
    auto stream = quorvant::testing::connect_from("127.0.0.1", {"127.0.0.1", port_of(*status)});
    if (!stream) return std::nullopt;
    auto transport = std::make_unique<HeldTransport>(std::move(*stream));
    transport_ = transport.get();
    auto session = initiator_handshake(std::move(transport), p2p::derive_pairing_key((*status)["code"].get<std::string>()).psk);
    if (!session || !send_message(*session, HELLO)) return std::nullopt;
    auto accept = recv_message(*session, 60s);
    if (!accept || !*accept || (**accept)["ok"] != true) return std::nullopt;
    if (!eventually([] { return info()["session"] != nullptr; })) return std::nullopt;
    return std::move(*session);
  }
  // `message` sealed as the next message of `session`, not sent.
  core::Bytes sealed(SecureSession& session, const Json& message) {
    transport_->hold();
    EXPECT_TRUE(send_message(session, message));
    return transport_->take_held();
  }
  static void say(OwnerWord word) {
    (void)shell::invoke_command(word == OwnerWord::kick ? "service_host_kick" : "service_host_stop", Json::object());
  }
  static const char* reason_of(OwnerWord word) { return word == OwnerWord::kick ? END_KICKED : END_STOPPED; }
  static bool session_over(OwnerWord word) {
    return word == OwnerWord::kick ? info()["session"] == nullptr : shared() == nullptr;
  }
  // The session's end lines so far; the stop's own line has the program as who.
  static size_t ends_logged(OwnerWord word) { return log_count(std::string("anna (127.0.0.1) | ") + reason_of(word) + " | true"); }
  std::vector<std::string> page_saw() {
    std::lock_guard held(mutex_);
    return page_saw_;
  }

  HeldTransport* transport_ = nullptr;
  std::mutex mutex_;
  std::vector<std::string> page_saw_;
  shell::EventListener page_commands_;
};

TEST_F(HostOwnerEndTest, AKickOrStopEndsASessionWhoseHelperDripsAMessage) {
  for (OwnerWord word : {OwnerWord::kick, OwnerWord::stop}) {
    SCOPED_TRACE(reason_of(word));
    auto session = admitted();
    ASSERT_TRUE(session);
    size_t ends = ends_logged(word) + 1;
    core::Bytes bytes = sealed(*session, TWEAK);
    // One byte every 300 ms: each read gets its byte long before the read's own time-out.
    Drip drip(*transport_, bytes, 300ms);
    ASSERT_TRUE(eventually([&] { return drip.sent() >= 4; }));
    auto said = Clock::now();
    say(word);
    ASSERT_TRUE(eventually([&] { return session_over(word) && ends_logged(word) == ends; }));
    auto took = Clock::now() - said;
    std::printf("the session ended %lld ms after the owner's word, %zu of %zu bytes sent\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
                drip.sent(), bytes.size());
    EXPECT_FALSE(drip.done());
    EXPECT_LT(took, 5s * testing::load_factor());
    EXPECT_TRUE(page_saw().empty());
    EXPECT_EQ(log_count("anna (127.0.0.1) | " + std::string(TWEAK_DONE) + " | false"), 0u);
    host_stop();
  }
}

TEST_F(HostOwnerEndTest, ACommandCompletedAfterAKickOrStopIsRefusedNotRun) {
  const std::string refused = "anna (127.0.0.1) | Отклонено: команда «tweak» пришла после конца сеанса | false";
  for (OwnerWord word : {OwnerWord::kick, OwnerWord::stop}) {
    SCOPED_TRACE(reason_of(word));
    auto session = admitted();
    ASSERT_TRUE(session);
    size_t refused_before = log_count(refused);
    size_t ends = ends_logged(word) + 1;
    core::Bytes bytes = sealed(*session, TWEAK);
    ASSERT_TRUE(transport_->send_raw(core::ByteView(bytes).first(bytes.size() - 1)));
    auto host = shared();
    std::jthread owner([word] { say(word); });
    // The last byte follows the owner's word at once.
    ASSERT_TRUE(eventually([&] { return host->kick.load() || host->stop.load(); }));
    ASSERT_TRUE(transport_->send_raw(core::ByteView(bytes).last(1)));
    owner.join();
    ASSERT_TRUE(eventually([&] { return session_over(word) && ends_logged(word) == ends; }));
    EXPECT_TRUE(page_saw().empty());
    EXPECT_EQ(log_count("anna (127.0.0.1) | " + std::string(TWEAK_DONE) + " | false"), 0u);
    EXPECT_EQ(log_count(refused), refused_before + 1);
    host_stop();
  }
}

TEST_F(HostOwnerEndTest, OneMessageHasItsTimeFromItsFirstByteNotPerRead) {
  auto session = admitted();
  ASSERT_TRUE(session);
  core::Bytes bytes = sealed(*session, TWEAK);
  // A byte every 300 ms never lets one read wait its 4 s, but the message would take longer.
  ASSERT_GT(bytes.size() * 300ms, 3 * options_.timing.message_read);
  auto began = Clock::now();
  Drip drip(*transport_, bytes, 300ms);
  ASSERT_TRUE(eventually([&] { return info()["session"] == nullptr; }));
  EXPECT_LT(Clock::now() - began, (2 * options_.timing.message_read + 5s) * testing::load_factor());
  EXPECT_FALSE(drip.done());
  EXPECT_TRUE(page_saw().empty());
  EXPECT_EQ(log_count(std::string("anna (127.0.0.1) | ") + END_LINK_BROKEN + " | true"), 1u);

  // A helper that keeps to the time gets in again and its commands run.
  auto again = admitted();
  ASSERT_TRUE(again);
  ASSERT_TRUE(send_message(*again, Json{{"cmd", "ping"}, {"id", 1}}));
  EXPECT_EQ(recv_message(*again, 60s).value(), (Json{{"id", 1}, {"ok", true}, {"result", {{"pong", true}}}}));
}

// Far more than the links hold unread: TCP's socket buffers, QUIC's stream window and backlog.
constexpr size_t LARGE_REPLY = 8 * 1024 * 1024;
const Json MEASURE = {{"cmd", "measure"}, {"id", 8}};
const std::string ANNA = "anna (127.0.0.1) | ";
const char* link_name(Way way) { return way == Way::tcp ? "TCP" : "QUIC"; }

// The helper's TCP link; reset() drops it as a crashed helper's system does, with a reset.
class ResettableTcp final : public p2p::Transport {
 public:
  explicit ResettableTcp(platform::TcpStream stream) { inner_.emplace(std::move(stream)); }
  p2p::IoResult<size_t> read(std::span<std::uint8_t> buffer) override { return inner_ ? inner_->read(buffer) : gone(); }
  p2p::IoResult<size_t> write(std::span<const std::uint8_t> bytes) override {
    return inner_ ? inner_->write(bytes) : gone();
  }
  p2p::IoResult<void> flush() override { return {}; }
  p2p::IoResult<bool> wait_readable(p2p::Timeout timeout) override {
    if (!inner_) return gone();
    return inner_->wait_readable(timeout);
  }
  p2p::IoResult<void> set_read_timeout(p2p::Timeout timeout) override {
    if (!inner_) return gone();
    return inner_->set_read_timeout(timeout);
  }
  void close() override {
    if (inner_) inner_->close();
  }
  void reset() override { inner_.reset(); }

 private:
  static std::unexpected<p2p::IoError> gone() {
    return std::unexpected(p2p::IoError::of(p2p::IoErrorKind::connection_reset, "reset by the test"));
  }
  std::optional<p2p::TcpTransport> inner_;
};

// A helper's end of a session with the running mode, and a way to break its link under the host.
struct Helper {
  std::optional<SecureSession> session;
  Json accept;
  std::function<void()> break_link;
};

class HostLinkEndTest : public HostOwnerEndTest {
 public:
  void SetUp() override {
    HostOwnerEndTest::SetUp();
    // The page: "measure" answers far more than the links hold unread; anything else waits for
    // the test to answer it.
    commands_ = shell::listen_event("service-cmd", [this](const Json& request) {
      if (request["cmd"] == "measure") {
        reply(request["reqId"], {{"ok", true}, {"result", {{"blob", std::string(LARGE_REPLY, 'x')}}}});
        return;
      }
      std::lock_guard held(mutex_);
      waiting_.push_back(request["reqId"]);
    });
  }

  void start_mode() {
    auto status = start();
    ASSERT_TRUE(status) << status.error();
    ASSERT_TRUE((*status)["internet"].is_object());
    port_ = port_of(*status);
    psk_ = p2p::derive_pairing_key((*status)["code"].get<std::string>()).psk;
    auto& slot = host_slot();
    std::lock_guard held(slot.mutex);
    quic_ = p2p::fixture::endpoint_address(*slot.value->internet->endpoint);
  }

  // A helper through the handshake and `hello` over `way`, with the host's answer in `accept`.
  Helper connect(Way way, const Json& hello = HELLO) {
    Helper helper;
    std::unique_ptr<p2p::Transport> transport;
    if (way == Way::tcp) {
      auto stream = quorvant::testing::connect_from("127.0.0.1", {"127.0.0.1", port_}, true);
      if (!stream) {
        ADD_FAILURE() << stream.error();
        return helper;
      }
      auto tcp = std::make_unique<ResettableTcp>(std::move(*stream));
      helper.break_link = [tcp = tcp.get()] { tcp->reset(); };
      transport = std::move(tcp);
    } else {
      auto quic = p2p::fixture::open_quic_stream(quic_);
      if (!quic) return helper;
      helper.break_link = [quic = quic.get()] {
        size_t seen = peer_closes();
        quic->close();
        EXPECT_TRUE(eventually([&] { return peer_closes() > seen; }, "the host's end of the closed connection"));
      };
      transport = std::move(quic);
    }
    auto session = initiator_handshake(std::move(transport), psk_);
    if (!session) {
      ADD_FAILURE() << session.error().text;
      return helper;
    }
    auto accept = send_message(*session, hello) ? recv_message(*session, testing::wait_limit())
                                               : IoResult<std::optional<Json>>(std::optional<Json>());
    if (!accept || !*accept) {
      ADD_FAILURE() << "no answer to the hello";
      return helper;
    }
    helper.accept = **accept;
    helper.session.emplace(std::move(*session));
    return helper;
  }
  // A helper that was let in and whose session the owner now sees.
  Helper admitted_over(Way way) {
    Helper helper = connect(way);
    EXPECT_EQ(helper.accept["ok"], true);
    EXPECT_TRUE(eventually([] { return info()["session"] != nullptr; }));
    return helper;
  }
  // Whether `helper`'s resume goes to the owner (who lets it in) rather than back in without asking.
  ::testing::AssertionResult resume_goes_to_owner(Way way, const Helper& helper) {
    const std::string asks = ANNA + "Просит подключиться | true", back = ANNA + "Вернулся после обрыва связи | true";
    size_t asked = log_count(asks), returned = log_count(back);
    Json hello = HELLO;
    hello["resume"] = helper.accept["resume"];
    Helper again = connect(way, hello);
    if (again.accept["ok"] != true) return ::testing::AssertionFailure() << "not let in: " << again.accept.dump();
    if (log_count(back) != returned) return ::testing::AssertionFailure() << "resumed without the owner";
    if (log_count(asks) != asked + 1) return ::testing::AssertionFailure() << "the owner was not asked";
    return ::testing::AssertionSuccess();
  }

  static void reply(const Json& id, const Json& value) {
    (void)shell::invoke_command("service_ui_reply", Json{{"reqId", id}, {"value", value}});
  }
  size_t waiting() {
    std::lock_guard held(mutex_);
    return waiting_.size();
  }
  // The page answers every command it holds.
  void answer_waiting() {
    std::lock_guard held(mutex_);
    for (const Json& id : waiting_) reply(id, {{"ok", true}, {"result", {{"done", true}}}});
    waiting_.clear();
  }

  // Nothing of the session stays: not shown, its thread and its watch gone.
  static bool session_gone(const HostShared& host) {
    if (info()["session"] != nullptr || host.connections.load() != 0) return false;
    auto jobs = shell::running_background_jobs();
    return std::none_of(jobs.begin(), jobs.end(), [](const std::string& job) { return job.starts_with("host-session"); });
  }
  // The host's QUIC connections ended by their peer, as its transport log tells.
  static size_t peer_closes() {
    std::string log = read_text(p2p::p2p_log_path());
    size_t count = 0;
    for (size_t at = log.find("партнёр закрыл соединение"); at != std::string::npos;
         at = log.find("партнёр закрыл соединение", at + 1))
      ++count;
    return count;
  }
  // Reads what the host sent until the host's end of the link: true once it has let go.
  static bool link_ends(SecureSession& session) {
    p2p::Transport& link = session.transport();
    if (!link.set_read_timeout(testing::wait_limit())) return false;
    std::vector<std::uint8_t> buffer(64 * 1024);
    for (;;) {
      auto n = link.read(buffer);
      if (!n) return n.error().kind != p2p::IoErrorKind::timed_out;
      if (*n == 0) return true;
    }
  }

  std::uint16_t port_ = 0;
  p2p::Key32 psk_{};
  platform::SockAddr quic_;
  std::mutex mutex_;
  std::vector<Json> waiting_;
};

TEST_F(HostLinkEndTest, AKickWhileACommandRunsEndsTheSessionForGoodEvenWhenTheHelperBreaksItsLink) {
  for (Way way : {Way::tcp, Way::quic}) {
    SCOPED_TRACE(link_name(way));
    ASSERT_NO_FATAL_FAILURE(start_mode());
    auto host = shared();
    Helper helper = admitted_over(way);
    ASSERT_TRUE(helper.session);
    size_t kicked = log_count(ANNA + END_KICKED + " | true");
    size_t broken = log_count(ANNA + END_LINK_BROKEN + " | true");
    ASSERT_TRUE(send_message(*helper.session, TWEAK));
    ASSERT_TRUE(eventually([&] { return waiting() == 1; }, "the page carrying the command out"));
    say(OwnerWord::kick);
    // The helper's link breaks before the reply can go back.
    helper.break_link();
    answer_waiting();
    // The session's end is logged just after it leaves the status.
    ASSERT_TRUE(eventually([&] {
      return log_count(ANNA + END_KICKED + " | true") + log_count(ANNA + END_LINK_BROKEN + " | true") > kicked + broken;
    }));
    // The session's place is freed a moment after its end is logged.
    EXPECT_TRUE(eventually([&] { return session_gone(*host); }, "the end of the session"));
    EXPECT_EQ(log_count(ANNA + END_KICKED + " | true"), kicked + 1);
    EXPECT_EQ(log_count(ANNA + END_LINK_BROKEN + " | true"), broken);

    // Its resume goes to the owner.
    EXPECT_TRUE(resume_goes_to_owner(way, helper));
    host_stop();
  }
}

TEST_F(HostLinkEndTest, AKickOrStopEndsASessionStalledInALargeReplyWithinASecondLeavingNothing) {
  for (Way way : {Way::tcp, Way::quic}) {
    for (OwnerWord word : {OwnerWord::kick, OwnerWord::stop}) {
      SCOPED_TRACE(std::string(link_name(way)) + ", " + reason_of(word));
      ASSERT_NO_FATAL_FAILURE(start_mode());
      auto host = shared();
      Helper helper = admitted_over(way);
      ASSERT_TRUE(helper.session);
      size_t ends = log_count(ANNA + reason_of(word) + " | true");
      size_t broken = log_count(ANNA + END_LINK_BROKEN + " | true");
      size_t measured = log_count(ANNA + "Запросил замер системы | true");
      // The helper asks for the large reply and reads none of it: the host is left sending.
      ASSERT_TRUE(send_message(*helper.session, MEASURE));
      ASSERT_TRUE(eventually([&] { return log_count(ANNA + "Запросил замер системы | true") == measured + 1; }));
      // The reply's first bytes are here: the host has made it and is sending what the link holds.
      ASSERT_EQ(helper.session->transport().wait_readable(testing::wait_limit()), true);
      auto said = Clock::now();
      say(word);
      bool gone = eventually([&] { return session_gone(*host); }, "the end of the stalled session");
      auto took = Clock::now() - said;
      std::printf("%s, %s: the stalled session ended %lld ms after the owner's word\n", link_name(way), reason_of(word),
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
      EXPECT_TRUE(gone);
      EXPECT_LT(took, 5s * testing::load_factor());
      EXPECT_EQ(log_count(ANNA + reason_of(word) + " | true"), ends + 1);
      EXPECT_EQ(log_count(ANNA + END_LINK_BROKEN + " | true"), broken);
      EXPECT_TRUE(link_ends(*helper.session));

      if (word == OwnerWord::kick) {
        // A helper gets in again, and the kicked one's resume goes to the owner.
        EXPECT_TRUE(resume_goes_to_owner(way, helper));
      }
      host_stop();
    }
  }
}

}  // namespace
}  // namespace quorvant::remote
