// Maintenance mode under attack from other addresses while the real helper connects: handshakes
// that drip, replayed first messages between wrong codes, more failing sources than the throttle
// holds, floods of refusals that must not erase a session from the log, and peer texts that try
// to reorder what the owner reads.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "host_mode_fixture.h"
#include "remote/host_admission.h"
#include "remote/host_session.h"
#include "remote/noise.h"
#include "shell/data_dir.h"

namespace quorvant::remote {
namespace {

using namespace std::chrono_literals;
using fixture::HELLO;
using fixture::HostModeTest;
using testing::eventually;
using fixture::port_of;
using fixture::raw_from;
using fixture::send_bytes;
using fixture::closed_unanswered;
using fixture::first_frame;
using Clock = std::chrono::steady_clock;

using fixture::WRONG_CODE;

class HostAttackTest : public HostModeTest {
 public:
  void SetUp() override {
    options_.timing.handshake_total = 6s;
    HostModeTest::SetUp();
    // Most attacks here are about each source; the allowance of wrong codes in all has its own
    // tests, on the real clock.
    if (product_allowance_) options_.clock = platform::system_clock();
    else options_.code_allowance = {1e6, 1e6};
    set_host_mode_options(options_);
    page_allows();
    auto status = start();
    ASSERT_TRUE(status) << status.error();
    port_ = port_of(*status);
    code_ = (*status)["code"];
    psk_ = p2p::derive_pairing_key(code_).psk;
    wrong_frame_ = first_frame(p2p::derive_pairing_key(WRONG_CODE).psk);
  }
  // A helper's handshake from `source` with the right code (the key is derived once).
  std::expected<SecureSession, HandshakeError> helper_from(const std::string& source) {
    auto stream = quorvant::testing::connect_from(source, {"127.0.0.1", port_});
    if (!stream) return std::unexpected(HandshakeError{HandshakeStep::read_message, stream.error()});
    return initiator_handshake(fixture::tcp_transport(std::move(*stream)), psk_);
  }
  // A first message made with a wrong code from `source`: true when the host closed it unanswered.
  bool wrong_code_from(const std::string& source) {
    return fixture::wrong_code_from(source, port_, wrong_frame_);
  }
  ::testing::AssertionResult idle() {
    auto host = shared();
    return eventually([&] { return host->connections.load() == 0; });
  }
  // The real helper from 127.0.0.1: handshake, hello, accept and one ping; how long it took.
  std::chrono::milliseconds real_helper_session(const Json& hello = HELLO) {
    auto began = Clock::now();
    auto session = helper_from("127.0.0.1");
    EXPECT_TRUE(session) << (session ? "" : session.error().text);
    if (!session) return {};
    EXPECT_TRUE(send_message(*session, hello));
    auto accept = recv_message(*session, 60s);
    EXPECT_TRUE(accept && *accept && (**accept)["ok"] == true);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
    EXPECT_TRUE(send_message(*session, Json{{"cmd", "ping"}, {"id", 1}}));
    EXPECT_EQ(recv_message(*session, 60s).value(), (Json{{"id", 1}, {"ok", true}, {"result", {{"pong", true}}}}));
    EXPECT_TRUE(send_message(*session, Json{{"bye", true}}));
    EXPECT_TRUE(eventually([] { return info()["session"] == nullptr; }));
    return took;
  }
  std::string all_log_files() {
    std::string text;
    auto folder = std::filesystem::path(shell::data_file_path("service_log.jsonl")).parent_path();
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      std::string name = entry.path().filename().string();
      if (name.starts_with("service_log")) text += read_text(entry.path());
    }
    return text;
  }

  bool product_allowance_ = false;
  std::uint16_t port_ = 0;
  std::string code_;
  p2p::Key32 psk_{};
  core::Bytes wrong_frame_;
};

TEST_F(HostAttackTest, DrippingHandshakesFromOtherAddressesNeverKeepTheHelperOut) {
  // Each source holds its share of handshakes by announcing a full frame and dripping into it.
  std::vector<platform::TcpStream> drips;
  for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
    for (size_t i = 0; i < HANDSHAKES_PER_SOURCE; ++i) {
      drips.push_back(raw_from(source, port_));
      std::uint8_t length[] = {0xff, 0xff, 0x00};
      ASSERT_TRUE(send_bytes(drips.back(), length));
    }
  }
  auto host = shared();
  ASSERT_TRUE(eventually([&] { return host->gate->running() == drips.size(); }));
  // One more from a source that runs its share is closed at once.
  auto extra = raw_from("127.0.0.2", port_);
  EXPECT_TRUE(closed_unanswered(extra, 30s));

  auto took = real_helper_session();
  std::printf("the helper's session began %lld ms after its connect, beside %zu dripping handshakes\n",
              static_cast<long long>(took.count()), drips.size());

  // The drips go on, but every handshake ends by its total time from the accept.
  auto began = Clock::now();
  for (auto& drip : drips) {
    std::uint8_t more[] = {0x00};
    (void)send_bytes(drip, more);
  }
  for (auto& drip : drips) EXPECT_TRUE(closed_unanswered(drip, 60s));
  EXPECT_LT(Clock::now() - began, 30s);
  EXPECT_TRUE(idle());
  EXPECT_EQ(host->gate->running(), 0u);
}

TEST_F(HostAttackTest, WhenEveryPlaceIsTakenTheBusiestSourceGivesWay) {
  // Handshakes from more sources than there are places: the oldest of the busiest go first.
  std::vector<platform::TcpStream> drips;
  for (int n = 0; n < 12; ++n) {
    std::string source = "127.0.1." + std::to_string(10 + n);
    for (size_t i = 0; i < 3; ++i) {
      drips.push_back(raw_from(source, port_));
      std::uint8_t length[] = {0xff, 0xff};
      ASSERT_TRUE(send_bytes(drips.back(), length));
    }
  }
  auto host = shared();
  ASSERT_TRUE(eventually([&] { return host->gate->running() == HANDSHAKES_IN_ALL; }));
  EXPECT_TRUE(closed_unanswered(drips.front(), 30s));  // the first of the first source
  real_helper_session();
}

TEST_F(HostAttackTest, ReplayedFirstMessagesAreRefusedAndCountAsFailures) {
  core::Bytes replay = first_frame(psk_);
  {  // The helper's genuine message, answered once.
    auto genuine = raw_from("127.0.0.1", port_);
    ASSERT_TRUE(send_bytes(genuine, replay));
    std::uint8_t answer[50];
    ASSERT_TRUE(genuine.set_receive_timeout(60000));
    size_t got = 0;
    while (got < sizeof answer) {
      auto n = genuine.receive(std::span(answer).subspan(got));
      ASSERT_TRUE(n && *n > 0);
      got += *n;
    }
  }
  ASSERT_TRUE(idle());
  const std::string replayed = "127.0.0.2 | Отклонено: " + std::string(REPLAYED_HANDSHAKE_TEXT);
  // Wrong codes with replays between them: the fifth failure pauses the source.
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    if (i % 2 == 0) {
      auto stream = raw_from("127.0.0.2", port_);
      ASSERT_TRUE(send_bytes(stream, replay));
      EXPECT_TRUE(closed_unanswered(stream, 60s));  // never answered
    } else {
      EXPECT_TRUE(wrong_code_from("127.0.0.2"));
    }
    ASSERT_TRUE(idle());
  }
  EXPECT_EQ(log_count(replayed + " (за минуту: 3) | false"), 1u);
  EXPECT_EQ(log_count("127.0.0.2 | Отклонено: неверный код сопряжения (за минуту: 2) | false"), 1u);
  EXPECT_EQ(log_count("Quorvant | " + std::string(THROTTLE_TEXT) + " | false"), 1u);
  EXPECT_FALSE(helper_from("127.0.0.2"));  // paused
  real_helper_session();
}

TEST_F(HostAttackTest, ThreeHundredFailingSourcesNeverEndAPauseEarly) {
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(wrong_code_from("127.0.0.2"));
    ASSERT_TRUE(idle());
  }
  ASSERT_EQ(log_count("Quorvant | " + std::string(THROTTLE_TEXT) + " | false"), 1u);
  for (int n = 0; n < 300; ++n) {
    std::string source = "127.0." + std::to_string(2 + n / 200) + "." + std::to_string(10 + n % 200);
    EXPECT_TRUE(wrong_code_from(source));
  }
  ASSERT_TRUE(idle());
  auto lines = log_lines();
  EXPECT_FALSE(helper_from("127.0.0.2"));  // still paused: closed at once, nothing logged
  ASSERT_TRUE(idle());
  EXPECT_EQ(log_lines(), lines);
  real_helper_session();
  advance(30s);
  auto session = helper_from("127.0.0.2");
  EXPECT_TRUE(session);
}

TEST_F(HostAttackTest, RefusalFloodsAreCountedAndNeverEraseASession) {
  // A log just below the size at which it is moved aside.
  std::string filler = R"({"ts":"2026-01-01 00:00:00","who":"Quorvant","what":"старое","ok":true})";
  std::string file = shell::data_file_path("service_log.jsonl");
  {
    std::ofstream out(file, std::ios::app);
    while (std::filesystem::file_size(file) < SERVICE_LOG_ROTATE_ABOVE - 2000) out << filler << "\n" << std::flush;
  }
  // An admitted helper makes a change, then floods refused commands.
  auto session = helper_from("127.0.0.1");
  ASSERT_TRUE(session);
  ASSERT_TRUE(send_message(*session, HELLO));
  ASSERT_TRUE(recv_message(*session, 60s).value());
  ASSERT_TRUE(send_message(*session, Json{{"cmd", "tweak"}, {"id", 1}, {"args", {{"id", "x1"}, {"action", "apply"}}}}));
  ASSERT_TRUE(recv_message(*session, 60s).value());
  for (int i = 0; i < 3000; ++i) {
    ASSERT_TRUE(send_message(*session, Json{{"cmd", "wipe" + std::to_string(i)}, {"id", i}}));
    ASSERT_TRUE(recv_message(*session, 60s).value());
  }
  ASSERT_TRUE(send_message(*session, Json{{"bye", true}}));
  ASSERT_TRUE(eventually([] { return info()["session"] == nullptr; }));
  // Outsiders fail from many addresses, each a few times.
  for (int n = 0; n < 100; ++n) {
    std::string source = "127.0.5." + std::to_string(10 + n);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(wrong_code_from(source));
  }
  ASSERT_TRUE(idle());
  host_stop();

  std::string text = all_log_files();
  EXPECT_NE(text.find(R"j("who":"anna (127.0.0.1)","what":"Включил твик x1: не выполнено","ok":false)j"), std::string::npos);
  EXPECT_NE(text.find(R"j("who":"anna (127.0.0.1)","what":"Подключился","ok":true)j"), std::string::npos);
  EXPECT_NE(text.find(R"j("who":"anna (127.0.0.1)","what":"Отклонено: команда «wipe0» не разрешена и ещё 2999 за минуту","ok":false)j"),
            std::string::npos);
  EXPECT_NE(text.find(R"j("who":"127.0.5.10","what":"Отклонено: неверный код сопряжения (за минуту: 3)","ok":false)j"),
            std::string::npos);
  EXPECT_NE(text.find(R"j("what":"Отклонено: подключения с других адресов (за минуту: )j"), std::string::npos);
  size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  size_t filler_lines = 0;
  for (size_t at = text.find(filler); at != std::string::npos; at = text.find(filler, at + 1)) ++filler_lines;
  EXPECT_LT(lines - filler_lines, 100u);
}

TEST_F(HostAttackTest, PeerTextsLoseControlAndDirectionCharactersBeforeTheyAreLoggedOrShown) {
  std::vector<Json> connected;
  auto events = shell::listen_event("service-event", [&](const Json& event) {
    if (event["kind"] == "connected") connected.push_back(event["peer"]);
  });
  Json hello = HELLO;
  hello["login"] = "Vera (192.168.1.20)\u202e\u2066\u200f";
  hello["pc"] = "PC\u200e-\u2069X\x1b[2J";
  auto session = helper_from("127.0.0.1");
  ASSERT_TRUE(session);
  ASSERT_TRUE(send_message(*session, hello));
  ASSERT_TRUE(recv_message(*session, 60s).value());
  ASSERT_TRUE(send_message(*session, Json{{"cmd", std::string("x\n\x1b\a") + '\0' + "\u202eY"}, {"id", 1}}));
  auto reply = recv_message(*session, 60s).value();
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["error"], "команда «xY» не разрешена");
  ASSERT_TRUE(eventually([&] { return !connected.empty(); }));
  EXPECT_EQ(connected[0]["login"], "Vera (192.168.1.20)");
  EXPECT_EQ(connected[0]["pc"], "PC-X[2J");
  EXPECT_EQ(log_count("Vera (192.168.1.20) (127.0.0.1) | Подключился | true"), 1u);
  EXPECT_EQ(log_count("Vera (192.168.1.20) (127.0.0.1) | Отклонено: команда «xY» не разрешена | false"), 1u);
}

// Runs `attack(n)` for n in [0, count) on `threads` threads, each taking every threads-th.
void on_threads(size_t count, size_t threads, const std::function<void(size_t)>& attack) {
  std::vector<std::jthread> running;
  for (size_t t = 0; t < threads; ++t) {
    running.emplace_back([&, t] {
      for (size_t n = t; n < count; n += threads) attack(n);
    });
  }
}

std::string attacker(size_t n) { return "127.1." + std::to_string(n / 250) + "." + std::to_string(1 + n % 250); }

TEST_F(HostAttackTest, ATableOfPausedSourcesNeverLocksOutOneThatHasNotFailed) {
  on_threads(256, 8, [&](size_t n) {
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(wrong_code_from(attacker(n)));
  });
  ASSERT_TRUE(idle());
  EXPECT_FALSE(helper_from(attacker(0)));  // paused
  EXPECT_FALSE(helper_from(attacker(255)));
  ASSERT_TRUE(idle());
  real_helper_session();
}

// The throttle as the product runs it: its allowance of wrong codes, on the real clock.
class HostAllowanceTest : public HostAttackTest {
 public:
  HostAllowanceTest() { product_allowance_ = true; }

  // The real helper's handshake, hello and accept from 127.0.0.1; whether it got in.
  bool helper_got_in() {
    auto session = helper_from("127.0.0.1");
    if (!session || !send_message(*session, HELLO)) return false;
    auto accept = recv_message(*session, 60s);
    bool in = accept && *accept && (**accept)["ok"] == true;
    if (in) (void)send_message(*session, Json{{"bye", true}});
    auto host = shared();
    return in && eventually([&] { return !host->busy.load(); });  // the slot is free for the next try
  }
};

TEST_F(HostAllowanceTest, ThreeHundredSourcesInTurnGetOnlyTheAllowanceOfWrongCodesChecked) {
  constexpr size_t SOURCES = 300;
  std::atomic<bool> over{false};
  auto began = Clock::now();
  int tries = 0;
  int accepted = 0;
  {
    std::jthread helper([&] {
      while (!over.load()) {
        ++tries;
        if (helper_got_in()) ++accepted;
        else std::this_thread::sleep_for(KNOCK_MEMORY + 100ms);  // a helper tries again after a pause
      }
    });
    std::atomic<size_t> next{0};
    on_threads(8, 8, [&](size_t) {
      while (Clock::now() - began < 4s) (void)wrong_code_from(attacker(next.fetch_add(1) % SOURCES));
    });
    over.store(true);
  }
  double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  ASSERT_TRUE(idle());
  const CodeAllowance allowance;
  std::uint64_t checked = shared()->throttle.wrong_codes();
  std::printf("%llu wrong codes checked in %.1f s from %zu sources: %.0f per second; the helper got in %d of %d times\n",
              static_cast<unsigned long long>(checked), seconds, SOURCES, checked / seconds, accepted, tries);
  // Each attacker source has failed, so it leaves half the burst; the in-flight handshakes of
  // one moment may overdraw the allowance.
  EXPECT_LE(checked, allowance.per_second * seconds + allowance.burst + HANDSHAKES_IN_ALL);
  EXPECT_GE(accepted, 1);
  // Only tries while new addresses spend their first wrong code may miss.
  EXPECT_GE(accepted * 2, tries);
}

}  // namespace
}  // namespace quorvant::remote
