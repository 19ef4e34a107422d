/*
 * Checks the rendezvous record from its JSON text up to publishing it in a DHT and reading it
 * back. The JSON tests need no network. The RecordChecks tests run the same bodies over a fake DHT
 * and over a real node: they derive keys from a pairing code, put a sealed value under the seed of
 * a role, and let read_record decide whether it counts as a record. Refusal shows as an empty
 * result, without a reason.
 */
#include "p2p/rendezvous.h"

#include <chrono>
#include <gtest/gtest.h>

#include "core/bytes.h"
#include "fake_dht.h"
#include "p2p/dht_node.h"
#include "support/dht_swarm.h"
#include "support/net_peers.h"
#include "swarm_node.h"

namespace quorvant::p2p {
namespace {

using platform::SockAddr;
using testing::sock_addr;

// Record times are Unix milliseconds, so this reads the system clock; a steady clock has no fixed
// epoch.
std::int64_t unix_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The exact text is compared, so key order and spacing count. An absent relay leaves its key out
// instead of writing null, and both records must survive the way back unchanged.
TEST(RecordJson, WritesCompactKeysInOrderWithBracketedIpv6) {
  Record plain{1734200000000, {sock_addr("192.0.2.1:47615"), sock_addr("[2001:db8::1]:47615")}, std::nullopt};
  EXPECT_EQ(record_to_json(plain), R"({"ts":1734200000000,"addrs":["192.0.2.1:47615","[2001:db8::1]:47615"]})");
  Record relayed{7, {}, "relay.example:3478"};
  EXPECT_EQ(record_to_json(relayed), R"({"ts":7,"addrs":[],"relay":"relay.example:3478"})");
  EXPECT_EQ(record_from_json(record_to_json(plain)), plain);
  EXPECT_EQ(record_from_json(record_to_json(relayed)), relayed);
}

// Key order is free, unknown keys are skipped and a null relay counts as absent. The time is an
// unsigned 64-bit integer: 18446744073709551615 is the largest that fits, and one more is refused
// instead of wrapping to 0. An empty address list is readable at this level, although read_record
// refuses it.
TEST(RecordJson, StrictReaderRefusesWhatIsNotARecord) {
  struct Case {
    const char* text;
    bool readable;
  };
  for (const Case& c : {
           Case{R"({"addrs":["127.0.0.1:1"],"relay":null,"ts":3})", true},
           Case{R"({"ts":3,"addrs":["127.0.0.1:1"],"future":{"x":[1]}})", true},
           Case{R"({"ts":18446744073709551615,"addrs":[]})", true},
           Case{R"({"ts":3,"ts":3,"addrs":["127.0.0.1:1"]})", false},
           Case{R"({"addrs":["127.0.0.1:1"]})", false},
           Case{R"({"ts":3})", false},
           Case{R"({"ts":-1,"addrs":[]})", false},
           Case{R"({"ts":3.5,"addrs":[]})", false},
           Case{R"({"ts":"3","addrs":[]})", false},
           Case{R"({"ts":18446744073709551616,"addrs":[]})", false},
           Case{R"({"ts":3,"addrs":"127.0.0.1:1"})", false},
           Case{R"({"ts":3,"addrs":["127.0.0.1:1","relay.example:3478"]})", false},
           Case{R"({"ts":3,"addrs":[1]})", false},
           Case{R"({"ts":3,"addrs":[],"relay":5})", false},
           Case{R"([{"ts":3,"addrs":[]}])", false},
           Case{R"({"ts":3,"addrs":[[[[[[[]]]]]]]})", false},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(record_from_json(c.text).has_value(), c.readable);
  }
}

// Every record check, through the fake handle and through a real node in a loopback swarm.
enum class Dht { fake, real };

class RecordChecks : public ::testing::TestWithParam<Dht> {
 protected:
  void SetUp() override {
    // The fake needs no swarm, so its tests leave here before any of the network setup.
    if (GetParam() == Dht::fake) {
      handle = std::make_shared<fixture::FakeDht>();
      return;
    }
    QUORVANT_REQUIRE_NET_FRAME();
    // A fatal assertion inside a helper only leaves that helper. The wrapper stops SetUp too, so
    // the swarm is not dereferenced after a failed start.
    ASSERT_NO_FATAL_FAILURE(::quorvant::testing::start_swarm(swarm));
    std::shared_ptr<DhtNode> node;
    ASSERT_NO_FATAL_FAILURE(fixture::join_swarm(*swarm, node));
    handle = node;
  }

  // Declared before the handle so that it is destroyed after it: the fixture lets go of its node
  // while the swarm still exists.
  std::optional<::quorvant::testing::DhtSwarm> swarm;
  DhtHandle handle;
};

// Each row changes one thing about a good record and says whether it may still be read. Rows are
// written with put_item rather than write_record, which lets them carry broken text or a sequence
// number that differs from the time inside.
TEST_P(RecordChecks, EachCheckOfTheReaderHolds) {
  const std::int64_t now = unix_now_ms();
  const std::int64_t future = now + 3'600'000;
  struct Case {
    const char* name;
    RecordRole written_as;
    std::int64_t seq;
    std::string text;  // empty: the plain text is empty (a value of exactly 28 bytes)
    RecordRole read_as;
    std::int64_t max_age;
    bool other_code;
    bool readable;
  };
  auto json = [](std::int64_t ts, const std::string& rest) { return "{\"ts\":" + std::to_string(ts) + rest; };
  const char* one = R"(,"addrs":["127.0.0.1:47615"]})";
  // A day is 86,400,000 ms, so this is one past it. The same age is too old under the helper limit
  // and still good under the host limit.
  const std::int64_t old_ts = now - 86'400'001;
  const std::vector<Case> cases = {
      {"host record as host", RecordRole::host, now, json(now, one), RecordRole::host, HELPER_RECORD_MAX_AGE_MS, false, true},
      {"host record as client", RecordRole::host, now, json(now, one), RecordRole::client, HOST_RECORD_MAX_AGE_MS, false, false},
      {"other pairing code", RecordRole::host, now, json(now, one), RecordRole::host, HELPER_RECORD_MAX_AGE_MS, true, false},
      {"28-byte value", RecordRole::host, now, "", RecordRole::host, HELPER_RECORD_MAX_AGE_MS, false, false},
      {"a day and 1 ms old, helper", RecordRole::host, old_ts, json(old_ts, one), RecordRole::host, HELPER_RECORD_MAX_AGE_MS, false, false},
      {"a day and 1 ms old, host", RecordRole::client, old_ts, json(old_ts, one), RecordRole::client, HOST_RECORD_MAX_AGE_MS, false, true},
      {"ts 5 under seq 6", RecordRole::host, 6, json(5, one), RecordRole::host, HOST_RECORD_MAX_AGE_MS, false, false},
      {"ts from the future", RecordRole::host, future, json(future, one), RecordRole::host, HELPER_RECORD_MAX_AGE_MS, false, true},
      {"relay null", RecordRole::host, now, json(now, R"(,"addrs":["127.0.0.1:1"],"relay":null})"), RecordRole::host, HELPER_RECORD_MAX_AGE_MS, false, true},
      {"one bad address", RecordRole::host, now, json(now, R"(,"addrs":["127.0.0.1:1","host:1"]})"), RecordRole::host, HELPER_RECORD_MAX_AGE_MS, false, false},
      {"empty addrs", RecordRole::host, now, json(now, R"(,"addrs":[]})"), RecordRole::host, HELPER_RECORD_MAX_AGE_MS, false, false},
      {"duplicate ts", RecordRole::host, now, json(now, R"(,"ts":)" + std::to_string(now) + one), RecordRole::host, HELPER_RECORD_MAX_AGE_MS, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A pairing code per row gives each its own keys, so a record left by an earlier row cannot
    // answer for a later one.
    PairingKeys keys = derive_pairing_key(std::string("CASE-") + c.name);
    ASSERT_TRUE(handle->put_item(c.written_as == RecordRole::host ? keys.host_seed : keys.client_seed,
                                 seal_record_value(keys, c.written_as, c.text), c.seq));
    // The record stays where it was written; a reader with another code derives other keys and
    // must come away with nothing.
    PairingKeys reader = c.other_code ? derive_pairing_key(std::string("OTHER-") + c.name) : keys;
    auto got = read_record(*handle, reader, c.read_as, c.max_age);
    ASSERT_EQ(got.has_value(), c.readable);
    // For a refused row the empty result was the whole check.
    if (!got) continue;
    EXPECT_EQ(got->second, c.seq);
    // A readable record carries the same number twice, as its time and as the sequence number of
    // the item.
    EXPECT_EQ(got->first.ts, static_cast<std::uint64_t>(c.seq));
    // No readable row names a relay; the one with null must come out as absent too.
    EXPECT_FALSE(got->first.relay);
  }
}

// Runs one role's record through its life: written, replaced, withdrawn. Each write has a time
// 1000 ms above the last, and that time becomes the item's sequence number, which is what marks it
// as newer.
TEST_P(RecordChecks, WrittenRecordReadsBackAndANewerOneReplacesIt) {
  PairingKeys keys = derive_pairing_key("ROUND-TRIP");
  std::uint64_t ts = static_cast<std::uint64_t>(unix_now_ms());
  Record first{ts, {sock_addr("127.0.0.1:47615"), sock_addr("[2001:db8::1]:47615")}, "relay.example:3478"};
  ASSERT_TRUE(write_record(*handle, keys, RecordRole::client, first));
  auto got = read_record(*handle, keys, RecordRole::client, HOST_RECORD_MAX_AGE_MS);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, first);
  Record newer{ts + 1000, {sock_addr("127.0.0.1:47616")}, std::nullopt};
  ASSERT_TRUE(write_record(*handle, keys, RecordRole::client, newer));
  got = read_record(*handle, keys, RecordRole::client, HOST_RECORD_MAX_AGE_MS);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, newer);
  EXPECT_EQ(got->second, static_cast<std::int64_t>(ts + 1000));
  // The host withdraws with an empty list, which reads as no record.
  ASSERT_TRUE(write_record(*handle, keys, RecordRole::client, Record{ts + 2000, {}, std::nullopt}));
  // The item is still there, but its empty list makes the reader treat it as absent. The next line
  // gets the same answer for a code under which nothing was written.
  EXPECT_FALSE(read_record(*handle, keys, RecordRole::client, HOST_RECORD_MAX_AGE_MS));
  EXPECT_FALSE(read_record(*handle, derive_pairing_key("NOBODY"), RecordRole::host, HOST_RECORD_MAX_AGE_MS));
}

// The lambda supplies the last part of each test name, so a filter can pick Fake or RealNode. Such
// names may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Handles, RecordChecks, ::testing::Values(Dht::fake, Dht::real),
                         [](const auto& info) { return info.param == Dht::fake ? "Fake" : "RealNode"; });

}  // namespace
}  // namespace quorvant::p2p
