// Maintenance mode under attack from other addresses while the real helper connects: handshakes
// that drip, replayed first messages between wrong codes, more failing sources than the throttle
// holds, floods of refusals that must not erase a session from the log, and peer texts that try
// to reorder what the owner reads.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "attack_peers.h"
#include "host_mode_fixture.h"
#include "p2p/quic_stream.h"
#include "remote/helper_connect.h"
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
    if (real_clock_) options_.clock = platform::system_clock();
    options_.handshake_starts = starts_;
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

  bool real_clock_ = false;
  p2p::RateBound starts_{1e6, 1e6};  // attacks on each source, faster than the product's bound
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

// Wrong codes from fresh addresses, each never seen before, as one IPv6 /64 gives any number of,
// over TCP or QUIC on the real clock: the pairing code makes guessing hopeless at any rate, so
// they must never keep out a helper with the right code, nor one that mistyped once.
class HostWrongCodeFloodTest : public HostAttackTest {
 public:
  enum class Path { tcp, quic };

  HostWrongCodeFloodTest() {
    real_clock_ = true;
    starts_ = {};  // the product's bound
  }
  void SetUp() override {
    HostAttackTest::SetUp();
    auto& slot = host_slot();
    std::lock_guard held(slot.mutex);
    ASSERT_TRUE(slot.value && slot.value->internet);
    udp_port_ = slot.value->internet->endpoint->local_address().port;
  }
  // A transport from `source` to the mode over `path`: TCP, or a QUIC stream on an endpoint of
  // its own (kept alive by the stream).
  std::unique_ptr<p2p::Transport> open(Path path, const std::string& source) {
    if (path == Path::tcp) {
      auto stream = quorvant::testing::connect_from(source, {"127.0.0.1", port_});
      return stream ? fixture::tcp_transport(std::move(*stream)) : nullptr;
    }
    auto client = p2p::fixture::endpoint_from(source);
    auto conn = client ? client->connect({*platform::IpAddress::parse("127.0.0.1"), udp_port_}, 20s)
                       : std::unexpected(p2p::QuicError{p2p::QuicErrorKind::failed, "no endpoint"});
    if (!conn) return nullptr;
    auto id = (*conn)->open_stream(20s);
    return id ? std::make_unique<p2p::QuicStream>(client, *conn, *id) : nullptr;
  }
  // A handshake from `source` with the code whose key is `psk`; with the right one, the hello
  // and the accept too. Whether the host let it in.
  bool try_code(Path path, const std::string& source, const p2p::Key32& psk) {
    auto transport = open(path, source);
    if (!transport) return false;
    auto session = initiator_handshake(std::move(transport), psk);
    if (!session || !send_message(*session, HELLO)) return false;
    auto accept = recv_message(*session, 60s);
    bool in = accept && *accept && (**accept)["ok"] == true;
    if (in) (void)send_message(*session, Json{{"bye", true}});
    auto host = shared();
    return in && eventually([&] { return !host->busy.load(); });  // the slot is free for the next try
  }
  // Wrong codes over `path`, each from a fresh address, about `per_second` in all until `over`.
  void flood(Path path, double per_second, const std::atomic<bool>& over) {
    // A QUIC try waits longer for its end; a TCP try takes up to some 30 ms in a sanitizer build.
    const size_t THREADS = path == Path::tcp ? std::max<size_t>(8, static_cast<size_t>(per_second / 25)) : 32;
    const auto gap = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(THREADS / per_second));
    const p2p::Key32 wrong = p2p::derive_pairing_key(WRONG_CODE).psk;
    on_threads(THREADS, THREADS, [&](size_t) {
      for (auto due = Clock::now(); !over.load(); due += gap) {
        std::this_thread::sleep_until(due);
        size_t n = sent_.fetch_add(1);
        std::string source = "127." + std::to_string(16 + n / 62500) + "." + std::to_string(n / 250 % 250) + "." +
                             std::to_string(1 + n % 250);
        if (path == Path::tcp) (void)wrong_code_from(source);
        else (void)try_code(path, source, wrong);
      }
    });
  }
  // Ten helpers under the flood, each on a fresh address: their right code at once, and after a
  // wrong code a second earlier. How many of each got in, and the wrong codes sent a second.
  void helpers_under_flood(Path path, double per_second) {
    std::atomic<bool> over{false};
    std::jthread attack([&] { flood(path, per_second, over); });
    std::this_thread::sleep_for(2s);  // the flood under way
    size_t sent_before = sent_.load();
    auto began = Clock::now();
    const p2p::Key32 wrong = p2p::derive_pairing_key(WRONG_CODE).psk;
    int at_once = 0, after_a_typo = 0;
    constexpr int TRIES = 10;
    for (int i = 0; i < TRIES; ++i) {
      at_once += try_code(path, "127.9.0." + std::to_string(1 + i), psk_);
      std::string typist = "127.9.1." + std::to_string(1 + i);
      EXPECT_FALSE(try_code(path, typist, wrong));
      std::this_thread::sleep_for(1s);
      after_a_typo += try_code(path, typist, psk_);
    }
    double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    double rate = static_cast<double>(sent_.load() - sent_before) / seconds;
    over.store(true);
    attack.join();
    std::printf("%.0f wrong codes a second from fresh addresses: the helper got in %d of %d times at once, "
                "%d of %d a second after a wrong code\n", rate, at_once, TRIES, after_a_typo, TRIES);
    // A slow sanitizer run on a busy machine reaches a fraction of the rate; far below it, the
    // flood would test nothing.
    EXPECT_GE(rate, per_second / 10) << "the flood was too slow to test anything";
    EXPECT_GE(at_once, TRIES - 1);
    EXPECT_GE(after_a_typo, TRIES - 1);
  }

  std::uint16_t udp_port_ = 0;
  std::atomic<size_t> sent_{0};  // wrong codes the flood has sent
};

// The program's own helper (client_connect by address, the product's timing) with the right
// code, ten times in a row under wrong codes from fresh addresses over TCP at 2.5 times the host's
// bound on handshake starts, as 1,000 a second are past the product's 400: its tries are turned
// away as often as anyone's, and it must try again while its connection time lasts rather than
// call the right code wrong. The bound is a tenth of the product's, so that a sanitizer build on
// a busy machine floods past it (bench/attack_connect_bench.cpp measures the product's own).
class OwnHelperFloodTest : public HostWrongCodeFloodTest {
 public:
  static constexpr p2p::RateBound STARTS{40, 6.4};
  OwnHelperFloodTest() { starts_ = STARTS; }
};

TEST_F(OwnHelperFloodTest, TheProgramsOwnHelperGetsInPastTheBoundOnStarts) {
  constexpr double PER_SECOND = STARTS.per_second * 2.5;
  const p2p::PairingKeys keys = p2p::derive_pairing_key(code_);
  const ConnectParams params{"127.0.0.1:" + std::to_string(port_), std::nullopt, HELLO};
  std::atomic<bool> over{false};
  std::jthread attack([&] { flood(Path::tcp, PER_SECOND, over); });
  std::this_thread::sleep_for(2s);  // the flood under way
  size_t sent_before = sent_.load();
  auto began = Clock::now();
  constexpr int TRIES = 10;
  int in = 0;
  std::vector<long long> took_ms;
  for (int i = 0; i < TRIES; ++i) {
    SCOPED_TRACE(i);
    auto start = Clock::now();
    auto connected = client_connect(params, keys, [](std::string_view) {});
    took_ms.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    if (!connected) {
      EXPECT_NE(connected.error(), NO_ANSWER_MESSAGE) << "the right code was called wrong";
      EXPECT_NE(connected.error(), WRONG_CODE_MESSAGE);
      continue;
    }
    ++in;
    EXPECT_TRUE(send_message(connected->session->session, Json{{"bye", true}}));
    auto host = shared();
    ASSERT_TRUE(eventually([&] { return !host->busy.load(); }));  // the slot is free for the next try
  }
  double rate = static_cast<double>(sent_.load() - sent_before) / std::chrono::duration<double>(Clock::now() - began).count();
  over.store(true);
  attack.join();
  std::sort(took_ms.begin(), took_ms.end());
  std::printf("%.0f wrong codes a second past a bound of %.0f: the program's own helper got in %d of %d times, "
              "time to connect median %lld ms, longest %lld ms\n",
              rate, STARTS.per_second, in, TRIES, took_ms[TRIES / 2], took_ms.back());
  EXPECT_GE(rate, STARTS.per_second * 1.5) << "the flood did not pass the bound: it tested nothing";
  EXPECT_GE(in, TRIES - 1);
}

TEST_F(HostWrongCodeFloodTest, WrongCodesOverTcpFromFreshAddressesNeverKeepOutTheRightCode) {
  helpers_under_flood(Path::tcp, 200);
}

TEST_F(HostWrongCodeFloodTest, WrongCodesOverQuicFromFreshAddressesNeverKeepOutTheRightCode) {
  helpers_under_flood(Path::quic, 200);
}

}  // namespace
}  // namespace quorvant::remote
