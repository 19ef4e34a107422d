#include "p2p/host_internet.h"

#include <gtest/gtest.h>

#include <map>

#include "core/json.h"
#include "fake_dht.h"
#include "p2p/p2p_log.h"
#include "p2p/quic_endpoint.h"
#include "p2p/rendezvous.h"
#include "platform/udp_socket.h"
#include "shell/background.h"
#include "stub_igd.h"
#include "stun_responder.h"
#include "support/dht_swarm.h"
#include "support/eventually.h"
#include "support/net_peers.h"
#include "support/test_machine.h"

namespace quorvant::p2p {
namespace {

using namespace std::chrono_literals;
using platform::IpAddress;
using platform::IpFamily;
using quorvant::testing::eventually;
using quorvant::testing::sock_addr;

// Time that moves only when the loop sleeps: each pause adds its length and then runs the
// test's script for the new instant, on the loop's thread.
struct VirtualTime {
  std::atomic<std::int64_t> ms{0};
  const std::int64_t unix_base = 1'800'000'000'000;
  std::function<void(std::int64_t)> on_pause;

  class PausedClock : public platform::Clock {
   public:
    explicit PausedClock(VirtualTime& time) : time_(time) {}
    platform::MonoTime now() override { return platform::MonoTime(std::chrono::milliseconds(time_.ms.load())); }
    void sleep(std::chrono::milliseconds d) override {
      time_.ms += d.count();
      if (time_.on_pause) time_.on_pause(time_.ms.load());
    }

   private:
    VirtualTime& time_;
  };
  std::shared_ptr<platform::Clock> clock() { return std::make_shared<PausedClock>(*this); }
  std::function<std::int64_t()> unix_ms() {
    return [this] { return unix_base + ms.load(); };
  }
};

// A UDP listener standing in for a helper's address or the relay.
struct Listener {
  platform::UdpSocket socket;
  SockAddr address;
  Listener() {
    auto created = platform::UdpSocket::create(IpFamily::v4);
    if (!created || !created->bind({IpAddress::v4(127, 0, 0, 1), 0})) std::abort();
    socket = std::move(*created);
    address = *socket.local_address();
  }
  // The kinds of the probes that arrived, waiting up to `wait` for the first.
  std::string drain(std::chrono::milliseconds wait = 0ms) {
    std::string kinds;
    std::vector<std::uint8_t> buffer(64);
    while (auto got = socket.receive_from(buffer, kinds.empty() ? wait : 0ms)) {
      auto probe = ProbePacket::parse(std::span(buffer.data(), got->size));
      kinds.push_back(probe ? static_cast<char>(probe->kind) : '?');
    }
    return kinds;
  }
};

class HostLoopTest : public ::quorvant::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    keys = derive_pairing_key("HOST-LOOP");
    auto opened = open_p2p_socket(0, true, keys.room_id);
    ASSERT_TRUE(opened);
    sock = opened->first;
    port = socket_port(*sock);
    args.params.loopback = true;
    args.params.dht = dht;
    args.sock = sock;
    args.status = std::make_shared<InternetStatus>(false);
    args.stop = std::make_shared<std::atomic<bool>>(false);
    args.keys = keys;
    args.timings.punch_rounds = 2;
    args.timings.punch_gap = 1ms;
    args.clock = time.clock();
    args.unix_ms = time.unix_ms();
  }
  void TearDown() override {
    args.stop->store(true);
    shell::stop_all_background();
    MachineTest::TearDown();
  }
  void helper_writes(std::int64_t ts, std::vector<SockAddr> addrs, std::optional<std::string> relay = {}) {
    ASSERT_TRUE(write_record(*dht, keys, RecordRole::client, Record{static_cast<std::uint64_t>(ts), addrs, relay}));
  }
  std::optional<Record> host_record() {
    auto item = dht->get_latest_item(keys.host_seed);
    if (!item) return std::nullopt;
    auto text = open_record_value(keys, RecordRole::host, item->value);
    return text ? record_from_json(*text) : std::nullopt;
  }
  std::string log() { return read_text(p2p_log_path()); }

  PairingKeys keys;
  std::shared_ptr<fixture::FakeDht> dht = std::make_shared<fixture::FakeDht>();
  SockHandle sock;
  std::uint16_t port = 0;
  VirtualTime time;
  HostLoopArgs args;
};

TEST_F(HostLoopTest, StartPublishesTheCandidatesAndStopWithdrawsThem) {
  std::optional<InternetStatus::Fields> while_running;
  std::optional<Record> published;
  time.on_pause = [&](std::int64_t) {
    while_running = args.status->get();
    published = host_record();
    args.stop->store(true);
  };
  auto done = start_host_publish(args);
  ASSERT_TRUE(done->wait(60s));
  ASSERT_TRUE(while_running);
  EXPECT_EQ(while_running->state, "ready");
  EXPECT_TRUE(while_running->dht);
  EXPECT_FALSE(while_running->error);
  ASSERT_TRUE(published);
  EXPECT_EQ(published->addrs, std::vector<SockAddr>{SockAddr({IpAddress::v4(127, 0, 0, 1), port})});
  EXPECT_EQ(published->ts, static_cast<std::uint64_t>(time.unix_base));
  EXPECT_NE(log().find("хост: порт " + std::to_string(port) + ", NAT "), std::string::npos) << log();
  EXPECT_NE(log().find(", DHT true, адреса [127.0.0.1:" + std::to_string(port) + "]"), std::string::npos);
  // Stopped: an empty list, which readers take as no record; the status stays as it was.
  auto withdrawn = host_record();
  ASSERT_TRUE(withdrawn);
  EXPECT_TRUE(withdrawn->addrs.empty());
  EXPECT_EQ(args.status->get(), *while_running);
  Json status = args.status->to_json();
  std::vector<std::string> order;
  for (const auto& [key, value] : status.items()) order.push_back(key);
  EXPECT_EQ(order, (std::vector<std::string>{"state", "reach", "nat", "ipv6", "upnp", "dht", "relay", "error"}));
}

TEST_F(HostLoopTest, EachNewerHelperRecordStartsOnePunchAndLogsTheSkew) {
  Listener first, second;
  time.on_pause = [&](std::int64_t t) {
    std::int64_t now = time.unix_base + t;
    if (t == 1000) helper_writes(now + 3500, {first.address});  // the helper's clock runs 3.5 s ahead
    if (t == 2000) helper_writes(time.unix_base + 1000 + 3500, {first.address});  // republished, same ts
    if (t == 3000) helper_writes(now + 4600, {second.address});
    if (t == 4000) args.stop->store(true);
  };
  host_publish(args);
  shell::wait_all_background();
  EXPECT_EQ(first.drain(), "PP");   // one punch thread of two rounds
  EXPECT_EQ(second.drain(), "PP");
  std::string text = log();
  EXPECT_NE(text.find("хост: запись помощника (часы расходятся на -3 с), адреса [" + first.address.to_string() +
                      "] → пробивка"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("(часы расходятся на -4 с), адреса [" + second.address.to_string() + "] → пробивка"),
            std::string::npos);
}

TEST_F(HostLoopTest, RelayRegistrationRunsOnlyInsideTheWindowOfARelayRecord) {
  Listener relay, helper;  // a helper address that listens: no ICMP error report to surface on a send
  args.params.relay = relay.address.to_string();
  std::string before_relay_record, right_after, later;
  std::int64_t relay_seen_at = 0;
  time.on_pause = [&](std::int64_t t) {
    std::int64_t now = time.unix_base + t;
    if (t == 1000) helper_writes(now, {helper.address});
    if (t == 5000) {
      before_relay_record = relay.drain();
      helper_writes(now, {helper.address}, "relay.test:3478");
      relay_seen_at = t + 500;  // read in the next pass
    }
    if (t == relay_seen_at) right_after = relay.drain(60s);
    // Taken as they come, so that the listener's queue never fills.
    if (relay_seen_at > 0 && t > relay_seen_at && t < relay_seen_at + 900'000 && (t - relay_seen_at) % 10'000 == 0) {
      later += relay.drain(60s);
    }
    if (t == 5000 + 1'000'000) args.stop->store(true);
  };
  host_publish(args);
  later += relay.drain();
  EXPECT_EQ(before_relay_record, "");
  EXPECT_EQ(right_after, "R");
  // One at once, then every 10 s while the 900 s window lasts: 90 in all.
  EXPECT_EQ(right_after + later, std::string(90, 'R'));
}

TEST_F(HostLoopTest, NewerRelayRecordPushesTheWindowBack) {
  Listener relay, helper;
  args.params.relay = relay.address.to_string();
  std::string sent;
  time.on_pause = [&](std::int64_t t) {
    std::int64_t now = time.unix_base + t;
    if (t == 1000) helper_writes(now, {helper.address}, "relay.test:3478");      // read at 1500
    if (t == 301'000) helper_writes(now, {helper.address}, "relay.test:3478");   // read at 301500
    if (t % 100'000 == 0) sent += relay.drain();
    if (t == 1'400'000) args.stop->store(true);
  };
  host_publish(args);
  sent += relay.drain();
  // From 1.5 s every 10 s until 900 s after the second record: 1201.5 s.
  EXPECT_EQ(sent, std::string(120, 'R'));
}

TEST_F(HostLoopTest, StopSetBeforeTheFirstPassRunsNoPass) {
  std::vector<std::string> events;
  dht->on_call([&](bool put) { events.push_back(put ? "put" : "get"); });
  args.stop->store(true);
  host_publish(args);
  dht->on_call(nullptr);
  EXPECT_EQ(events, (std::vector<std::string>{"put", "put"}));  // the start's record and the empty one
  EXPECT_EQ(time.ms.load(), 0);
}

TEST_F(HostLoopTest, StopIsSeenAfterTheDhtCallInProgressAndRaisesTheSignalLast) {
  std::mutex lock;
  std::vector<std::string> events;
  std::atomic<int> gets{0};
  args.clock = platform::system_clock();
  args.unix_ms = real_unix_ms;
  args.timings.pass = 10ms;
  dht->set_latency(5ms);
  dht->on_call([&](bool put) {
    std::lock_guard held(lock);
    events.push_back(put ? "put" : "get");
    // The stop comes while the third read of the helper's record is in progress.
    if (!put && ++gets == 3) args.stop->store(true);
  });
  auto done = start_host_publish(args);
  ASSERT_TRUE(done->wait(60s));
  dht->on_call(nullptr);
  {
    std::lock_guard held(lock);
    EXPECT_EQ(events, (std::vector<std::string>{"put", "get", "get", "get", "put"}));
  }
  auto withdrawn = host_record();
  ASSERT_TRUE(withdrawn);
  EXPECT_TRUE(withdrawn->addrs.empty());
}

TEST_F(HostLoopTest, FailedPublicationLeavesTheHostOnTheLanAndRepublishesLater) {
  dht->fail_puts("ни один узел DHT не сохранил запись");
  args.timings.republish = 600'000ms;
  std::optional<InternetStatus::Fields> after_start, after_republication;
  time.on_pause = [&](std::int64_t t) {
    if (t == 500) {
      after_start = args.status->get();
      dht->fail_puts(std::nullopt);
    }
    if (t == 600'500) after_republication = args.status->get();
    if (t == 600'500) args.stop->store(true);
  };
  host_publish(args);
  ASSERT_TRUE(after_start && after_republication);
  EXPECT_EQ(after_start->state, "lan");
  EXPECT_FALSE(after_start->dht);
  EXPECT_EQ(after_start->error, "Запись в DHT не сохранилась");
  // The republication 600 s later succeeds: only `dht` follows it.
  EXPECT_EQ(after_republication->state, "lan");
  EXPECT_TRUE(after_republication->dht);
  EXPECT_EQ(after_republication->error, "Запись в DHT не сохранилась");
}

// Outside local test mode: candidates from the STUN responder, kept fresh by the keep-alive.
class HostStunTest : public HostLoopTest {
 protected:
  void SetUp() override {
    HostLoopTest::SetUp();
    QUORVANT_REQUIRE_NET_FRAME();
    args.params.loopback = false;
    NetSettings settings = default_net_settings();
    settings.stun_servers = {stun.address().to_string()};
    settings.resolver_v4 = "127.0.0.1:53";
    settings.resolver_v6 = "[::1]:53";
    settings.igd_root_url = "http://127.0.0.1:9/rootDesc.xml";  // no gateway answers
    args.settings = settings;
    args.timings.stun = {50ms, 4};
  }
  ::quorvant::testing::StunResponder stun{sock_addr("127.0.0.1:0"), {1, 0ms, sock_addr("198.51.100.7:40000")}};
};

TEST_F(HostStunTest, ChangedMappingIsRepublishedInTheSamePass) {
  std::optional<Record> before, after;
  time.on_pause = [&](std::int64_t t) {
    if (t == 10'000) {
      before = host_record();
      stun.set_mapped(sock_addr("198.51.100.7:40001"));
    }
    if (t == 25'500) {
      after = host_record();
      args.stop->store(true);
    }
  };
  host_publish(args);
  ASSERT_TRUE(before && after);
  EXPECT_NE(std::find(before->addrs.begin(), before->addrs.end(), sock_addr("198.51.100.7:40000")), before->addrs.end());
  std::vector<SockAddr> expected = before->addrs;
  std::erase(expected, sock_addr("198.51.100.7:40000"));
  expected.push_back(sock_addr("198.51.100.7:40001"));
  EXPECT_EQ(after->addrs, expected);
  EXPECT_EQ(after->ts, static_cast<std::uint64_t>(time.unix_base + 25'000));  // not 600 s later
}

TEST_F(HostStunTest, UnreachableDhtLeavesTheLanStateAndTheKeepAliveGoesOn) {
  write_text(local_app_data() / "Quorvant" / "net_settings.json",
             R"({"dhtBootstrap": ["127.0.0.1:23457"], "dhtTestNetwork": true})");
  args.params.dht = nullptr;
  // One request per transaction, however long the answer takes on a busy machine: a resend after
  // a short wait would count twice.
  args.timings.stun = {60s, 1};
  int requests_at_start = 0;
  std::optional<InternetStatus::Fields> status;
  time.on_pause = [&](std::int64_t t) {
    if (t == 500) requests_at_start = stun.requests();
    if (t == 75'500) {
      status = args.status->get();
      args.stop->store(true);
    }
  };
  host_publish(args);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, "lan");
  EXPECT_FALSE(status->dht);
  EXPECT_EQ(status->error, "Нет связи с DHT (сеть закрывает UDP?)");
  // Keep-alives at 25, 50 and 75 s, each answered by one request.
  EXPECT_EQ(stun.requests() - requests_at_start, 3);
  EXPECT_FALSE(host_record());
}

// A held mapping at the stub gateway: renewed every 1800 s with the AddPortMapping it was made
// with, deleted after the empty record at stop; the record itself is renewed every 600 s.
TEST_F(HostStunTest, MappingIsRenewedEvery1800SecondsAndDeletedAfterTheLastRecord) {
  ::quorvant::testing::StubIgd igd;
  args.settings->igd_root_url = igd.root_url();
  std::map<std::int64_t, size_t> renewals_at;  // virtual instant -> AddPortMapping requests so far
  std::vector<std::uint64_t> published_ts;
  std::optional<size_t> deletions_at_last_put;
  dht->on_call([&](bool put) {
    if (put) deletions_at_last_put = igd.bodies("DeletePortMapping").size();
  });
  time.on_pause = [&](std::int64_t t) {
    if (t == 500 || (t >= 1'799'000 && t <= 1'801'000) || t >= 3'599'000) {
      renewals_at[t] = igd.bodies("AddPortMapping").size();
    }
    if (auto record = host_record(); record && (published_ts.empty() || published_ts.back() != record->ts)) {
      published_ts.push_back(record->ts);
    }
    if (t == 3'600'500) args.stop->store(true);
  };
  host_publish(args);
  dht->on_call(nullptr);
  EXPECT_TRUE(args.status->get().upnp);
  // Made at start, renewed by the passes at 1800 s and 3600 s and at no other time.
  EXPECT_EQ(renewals_at[500], 1u);
  EXPECT_EQ(renewals_at[1'800'000], 1u);
  EXPECT_EQ(renewals_at[1'800'500], 2u);
  EXPECT_EQ(renewals_at[3'600'000], 2u);
  EXPECT_EQ(renewals_at[3'600'500], 3u);
  auto added = igd.bodies("AddPortMapping");
  ASSERT_EQ(added.size(), 3u);
  std::string port_tag = "<NewExternalPort>" + std::to_string(port) + "</NewExternalPort>";
  for (const std::string& body : added) {
    EXPECT_EQ(body, added.front());  // the same request again
    for (const std::string& part : {port_tag, "<NewInternalPort>" + std::to_string(port) + "</NewInternalPort>",
                                    std::string("<NewProtocol>UDP</NewProtocol>"),
                                    std::string("<NewInternalClient>127.0.0.1</NewInternalClient>"),
                                    std::string("<NewLeaseDuration>3600</NewLeaseDuration>"),
                                    std::string("<NewPortMappingDescription>Quorvant</NewPortMappingDescription>")})
      EXPECT_NE(body.find(part), std::string::npos) << part << " in " << body;
  }
  // Published at start and every 600 s (the mapping never changed), then withdrawn.
  std::vector<std::uint64_t> expected;
  for (std::int64_t at = 0; at <= 3'600'000; at += 600'000) expected.push_back(time.unix_base + at);
  EXPECT_EQ(published_ts, expected);
  auto withdrawn = host_record();
  ASSERT_TRUE(withdrawn);
  EXPECT_TRUE(withdrawn->addrs.empty());
  auto deleted = igd.bodies("DeletePortMapping");
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_NE(deleted.front().find(port_tag), std::string::npos) << deleted.front();
  EXPECT_NE(deleted.front().find("<NewProtocol>UDP</NewProtocol>"), std::string::npos) << deleted.front();
  ASSERT_TRUE(deletions_at_last_put);
  EXPECT_EQ(*deletions_at_last_put, 0u);  // the empty record went out before the deletion
}

// The whole loop on a real socket, endpoint and DHT node in a loopback swarm.
TEST_F(HostLoopTest, LoopbackHostBecomesReadyAndItsRecordReadsAsTheHelperWould) {
  QUORVANT_REQUIRE_NET_FRAME();
  std::optional<::quorvant::testing::DhtSwarm> swarm;
  ASSERT_NO_FATAL_FAILURE(::quorvant::testing::start_swarm(swarm));
  write_text(local_app_data() / "Quorvant" / "net_settings.json",
             R"({"dhtBootstrap": [")" + swarm->addresses().front() + R"("], "dhtTestNetwork": true})");
  auto endpoint = quic_endpoint_setup(sock, true);
  ASSERT_TRUE(endpoint) << endpoint.error();
  args.params.dht = nullptr;
  args.clock = platform::system_clock();
  args.unix_ms = real_unix_ms;
  args.timings.pass = 20ms;
  EXPECT_EQ(args.status->get().state, "starting");
  auto done = start_host_publish(args);
  EXPECT_TRUE(eventually([&] { return args.status->get().state != "starting"; }, "the end of the start"));
  EXPECT_EQ(args.status->get().state, "ready");
  EXPECT_TRUE(args.status->get().dht);
  auto node = shared_dht();
  ASSERT_TRUE(node);
  auto record = read_record(**node, keys, RecordRole::host, HELPER_RECORD_MAX_AGE_MS);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->first.addrs, std::vector<SockAddr>{SockAddr({IpAddress::v4(127, 0, 0, 1), port})});
  args.stop->store(true);
  EXPECT_TRUE(done->wait(120s));
  (*endpoint)->close(0, "off");
}

}  // namespace
}  // namespace quorvant::p2p
