// The search's coordinator against scripted producers on a virtual clock: time moves only when
// a pass finds the queue empty, by one pass, and the script's events for the new instant are
// queued then. Attempts and relay registrations are recorded instead of started.
#include <future>
#include <map>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include "p2p/helper_search.h"
#include "p2p/net_runtime.h"
#include "p2p/p2p_log.h"
#include "platform/clock.h"
#include "quic_test_support.h"
#include "support/test_machine.h"

namespace quorvant::p2p {
namespace {

using namespace search_events;
using Outcome = std::expected<SearchWinner, std::string>;

const SockAddr A = *SockAddr::parse("127.0.0.1:40001");
const SockAddr B = *SockAddr::parse("127.0.0.2:40002");
const SockAddr RELAY = *SockAddr::parse("127.0.0.9:3478");

std::string gave_up() {
  return "ПК найден, но соединиться не получилось. Подробности для разбора — в журнале " + p2p_log_path();
}

// One coordinator run: the script, the virtual clock and what the coordinator did.
struct ScriptedSearch {
  // A multimap keeps events of one instant in the order they were scripted, which decides, for
  // instance, which of two Established events at 0 comes first.
  std::multimap<int, SearchEvent> script;  // virtual ms -> event queued at that instant
  std::optional<SockAddr> relay;
  std::function<void(int)> at_instant;     // runs at each new instant, after its events

  int now_ms = 0;
  std::vector<std::pair<int, SockAddr>> attempts;
  std::vector<int> registrations;
  std::vector<std::string> progress;
  std::vector<SearchSender> held;  // attempts' senders kept by `keep_attempt_senders`
  bool keep_attempt_senders = false;

  // Queues the script's events of `t` (moved out, so that the script keeps no connection).
  void send_due(int t, const std::optional<SearchSender>& producer) {
    // Only an exact match is sent. The clock moves by whole passes, so an event scripted between
    // two passes would never go out.
    auto [from, to] = script.equal_range(t);
    for (auto it = from; it != to; ++it) {
      if (producer) producer->send(std::move(it->second));
    }
    script.erase(from, to);
  }

  Outcome run(SearchReceiver events, std::optional<SearchSender> producer) {
    // Events of instant 0 must be queued before the start, because idle sends only those of later
    // instants.
    send_due(0, producer);
    CoordinatorArgs args;
    args.relay = relay;
    args.progress = [this](std::string_view step) { progress.emplace_back(step); };
    auto clock = std::make_shared<platform::ManualClock>(platform::MonoTime{});
    args.clock = clock;
    // Time moves first, then the events of the new instant are sent, then the test's hook runs, so
    // attempts those events start are recorded with the new time. `producer` refers to run's
    // parameter, which stays valid because run returns only after the outcome arrives.
    args.idle = [this, clock, &producer](std::chrono::nanoseconds limit) {
      clock->advance(std::chrono::duration_cast<std::chrono::milliseconds>(limit));
      now_ms += static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count());
      send_due(now_ms, producer);
      if (at_instant) at_instant(now_ms);
      return true;
    };
    // Unless it is kept, the sender dies when this returns, so a recorded attempt does not hold
    // the queue open.
    args.start_attempt = [this](const SockAddr& address, SearchSender sender) {
      attempts.emplace_back(now_ms, address);
      if (keep_attempt_senders) held.push_back(std::move(sender));
    };
    args.start_relay_register = [this](const SockAddr& address) {
      EXPECT_EQ(address, RELAY);
      registrations.push_back(now_ms);
    };
    std::promise<Outcome> finished;
    auto result = finished.get_future();
    // The strand runs the coroutine's steps one after another, so the callbacks can fill the
    // vectors without a lock; the test reads them after the future is ready.
    boost::asio::co_spawn(boost::asio::make_strand(p2p_runtime()), helper_connect(std::move(events), std::move(args)),
                          [&finished](std::exception_ptr, Outcome outcome) { finished.set_value(std::move(outcome)); });
    EXPECT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return result.get();
  }
  Outcome run() {
    SearchReceiver events;
    // The producer stays alive for the whole run. Without it the queue could run out of senders
    // and the search would end early instead of reaching its own limits.
    auto producer = std::make_optional(events.sender());
    return run(std::move(events), std::move(producer));
  }
};

class CoordinatorTest : public ::quorvant::testing::MachineTest {
 protected:
  std::string log() { return read_text(p2p_log_path()); }
};

TEST_F(CoordinatorTest, EventsStartAttemptsByTheSearchRules) {
  using Attempts = std::vector<std::pair<int, SockAddr>>;
  const std::string timeout = ATTEMPT_TIMED_OUT;
  struct Row {
    const char* name;
    std::multimap<int, SearchEvent> script;
    bool relay;
    Attempts attempts;
    // One "connect" for each address newly found; attempts started by a probe or through the relay
    // add none.
    std::vector<std::string> progress;
    std::vector<int> registrations;
    std::string error;
    // Virtual milliseconds at the end: 60'000 when the search gives up, less when a Fatal stops
    // it.
    int ended_at;
  };
  // In the row of the fourth time-out, the attempt at 0 and the retries at 1000, 2000 and 3000
  // make four, so the Failed at 4000 starts none and the search idles until 60'000. A Fatal at
  // 1000 is kept until 4000 and counts only if nothing was found, while one at 5000 ends the
  // search at once. With a relay, A found at 0 leads to the registration and the relay attempt at
  // 12'000, but A found at 20'000 brings both in that same instant.
  const std::vector<Row> rows = {
      {"an address from the broadcast answer and the record is attempted once",
       {{0, Found{A}}, {0, Found{A}}}, false, {{0, A}}, {"connect"}, {}, gave_up(), 60'000},
      {"a probe from an address tried through the record gets its own attempt, a second changes nothing",
       {{0, Found{A}}, {500, ProbeSeen{A}}, {1000, ProbeSeen{A}}}, false, {{0, A}, {500, A}}, {"connect"}, {},
       gave_up(), 60'000},
      {"a probe alone is attempted without a progress call",
       {{0, ProbeSeen{B}}}, false, {{0, B}}, {}, {}, gave_up(), 60'000},
      {"a time-out at 20 s is retried",
       {{0, Found{A}}, {20'000, Failed{A, timeout}}}, false, {{0, A}, {20'000, A}}, {"connect"}, {}, gave_up(),
       60'000},
      {"a time-out at 40 s is not retried",
       {{0, Found{A}}, {40'000, Failed{A, timeout}}}, false, {{0, A}}, {"connect"}, {}, gave_up(), 60'000},
      {"the fourth time-out of one address is not retried",
       {{0, Found{A}},
        {1000, Failed{A, timeout}},
        {2000, Failed{A, timeout}},
        {3000, Failed{A, timeout}},
        {4000, Failed{A, timeout}}},
       false, {{0, A}, {1000, A}, {2000, A}, {3000, A}}, {"connect"}, {}, gave_up(), 60'000},
      {"another failure text is never retried",
       {{0, Found{A}}, {1000, Failed{A, "QUIC: соединение закрыто"}}, {2000, Failed{A, "время вышло "}}},
       false, {{0, A}}, {"connect"}, {}, gave_up(), 60'000},
      {"a DHT failure before 4 s ends the search at 4 s when nothing was found",
       {{1000, Fatal{"Нет связи с DHT (сеть закрывает UDP?)"}}}, false, {}, {}, {},
       "Нет связи с DHT (сеть закрывает UDP?)", 4000},
      {"a second DHT failure replaces the first",
       {{1000, Fatal{"DHT: первая"}}, {2000, Fatal{"DHT: вторая"}}}, false, {}, {}, {}, "DHT: вторая", 4000},
      {"a DHT failure after 4 s ends the search when it arrives",
       {{5000, Fatal{"DHT: поздно"}}}, false, {}, {}, {}, "DHT: поздно", 5000},
      {"a DHT failure is ignored once something was found",
       {{0, ProbeSeen{B}}, {1000, Fatal{"DHT: нет узла"}}}, false, {{0, B}}, {}, {}, gave_up(), 60'000},
      {"with a relay but the host never found: no registration, no relay attempt, the log-file text at 60 s",
       {}, true, {}, {}, {}, gave_up(), 60'000},
      {"with a relay and the host found: one registration and one relay attempt at the first pass after 12 s",
       {{0, Found{A}}, {11'000, Found{B}}}, true, {{0, A}, {11'000, B}, {12'000, RELAY}}, {"connect", "connect"},
       {12'000}, gave_up(), 60'000},
      {"a host found after 12 s starts the relay step at once",
       {{20'000, Found{A}}}, true, {{20'000, A}, {20'000, RELAY}}, {"connect"}, {20'000}, gave_up(), 60'000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedSearch search;
    search.script = row.script;
    if (row.relay) search.relay = RELAY;
    Outcome outcome = search.run();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), row.error);
    EXPECT_EQ(search.now_ms, row.ended_at);
    EXPECT_EQ(search.attempts, row.attempts);
    EXPECT_EQ(search.progress, row.progress);
    EXPECT_EQ(search.registrations, row.registrations);
  }
}

TEST_F(CoordinatorTest, GivingUpAtSixtySecondsLogsTheLatestFailure) {
  ScriptedSearch search;
  // Latest means by arrival, not by the order of attempts: A and B both start at 0, B fails at
  // 1000 and A at 2000, so A's text is the one in the closing message. Its quotes also show the
  // escaping there.
  search.script = {{0, Found{A}}, {0, Found{B}}, {1000, Failed{B, "время вышло"}}, {2000, Failed{A, "сбой \"TLS\""}}};
  Outcome outcome = search.run();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), gave_up());
  std::string text = log();
  EXPECT_NE(text.find("помощник: 127.0.0.2:40002: время вышло\n"), std::string::npos) << text;
  EXPECT_NE(text.find("помощник: 127.0.0.1:40001: сбой \"TLS\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("помощник: не соединилось за 60 с, последняя ошибка: Some(\"127.0.0.1:40001: сбой \\\"TLS\\\"\")\n"),
            std::string::npos)
      << text;
}

TEST_F(CoordinatorTest, NeverFoundGivesUpWithNoError) {
  ScriptedSearch search;
  Outcome outcome = search.run();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), gave_up());
  EXPECT_NE(log().find("помощник: не соединилось за 60 с, последняя ошибка: None\n"), std::string::npos) << log();
}

TEST_F(CoordinatorTest, SpoofedProbesStartAtMostSixteenAttemptsAndFoundIsNotCapped) {
  ScriptedSearch search;
  for (int i = 0; i < 100; ++i) {
    search.script.emplace(0, ProbeSeen{SockAddr{platform::IpAddress::v4(127, 0, 0, static_cast<std::uint8_t>(2 + i)), 5000}});
  }
  search.script.emplace(500, Found{A});
  Outcome outcome = search.run();
  ASSERT_FALSE(outcome);
  // The probes up to the cap, plus one for the Found at 500, which gets through although the cap
  // is used up.
  ASSERT_EQ(search.attempts.size(), MAX_PROBE_ATTEMPTS + 1);
  EXPECT_EQ(search.attempts.back(), std::pair(500, A));
}

TEST_F(CoordinatorTest, QueueWithoutProducersEndsTheSearch) {
  // The attempt's sender keeps the queue open until it goes; the coordinator's own does not.
  ScriptedSearch search;
  search.keep_attempt_senders = true;
  SearchReceiver events;
  std::optional<SearchSender> producer = events.sender();
  // Sent by hand, because run gets no producer here and would discard scripted events.
  producer->send(Found{A});
  search.at_instant = [&](int t) {
    // The sender of A's attempt still holds the queue open, so the search goes on for 4 virtual
    // seconds until that one is cleared at 5000.
    if (t == 1000) producer.reset();  // every route has ended
    if (t == 5000) search.held.clear();
  };
  Outcome outcome = search.run(std::move(events), std::nullopt);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "Поиск прерван");
  EXPECT_EQ(search.now_ms, 5000);
}

TEST_F(CoordinatorTest, FirstEstablishedWinsAndTheOtherConnectionIsClosed) {
  QuicEndpointHandle server = fixture::open_endpoint(true);
  QuicEndpointHandle client = fixture::open_endpoint(false);
  SockAddr server_address = fixture::endpoint_address(*server);
  // Connecting and accepting in turn pairs each client connection with its host side, so
  // host_second is the peer of `second`.
  auto first = client->connect(server_address, std::chrono::seconds(20));
  ASSERT_TRUE(first) << first.error();
  auto host_first = server->next_incoming(std::chrono::seconds(20));
  auto second = client->connect(server_address, std::chrono::seconds(20));
  ASSERT_TRUE(second) << second.error();
  auto host_second = server->next_incoming(std::chrono::seconds(20));
  ASSERT_TRUE(host_first && host_second);

  ScriptedSearch search;
  search.script = {{0, Established{A, *first}}, {0, Established{B, *second}}};
  // Drops the test's own handle, so that no reference here keeps the losing connection alive;
  // `first` stays for the comparison below.
  second->reset();
  Outcome outcome = search.run();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->address, A);
  EXPECT_EQ(outcome->connection, *first);
  EXPECT_TRUE((*host_second)->wait_closed(std::chrono::seconds(60)));
  // Asked with no wait, after the loser is seen closed: the winner must still be open then.
  EXPECT_FALSE((*host_first)->wait_closed(std::chrono::seconds(0)));
  // Both events are queued at instant 0 and the clock has not moved, so the time is exactly 0.
  EXPECT_NE(log().find("помощник: соединился с 127.0.0.1:40001 за 0ns\n"), std::string::npos) << log();
  server->close(0, "off");
}

}  // namespace
}  // namespace quorvant::p2p
