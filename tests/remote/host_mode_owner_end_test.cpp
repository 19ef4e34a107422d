// The owner's word against a helper that holds a message open: a kick or "off" ends the session
// within a second whatever it is reading, a command completed after it never runs, and one
// message has a total time from its first byte however slowly its bytes come.
#include <atomic>
#include <thread>

#include "host_mode_fixture.h"
#include "remote/host_session.h"

namespace quorvant::remote {
namespace {

using namespace std::chrono_literals;
using fixture::HELLO;
using fixture::HostModeTest;
using fixture::port_of;
using testing::eventually;
using Clock = std::chrono::steady_clock;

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

}  // namespace
}  // namespace quorvant::remote
