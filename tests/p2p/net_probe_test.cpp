// The reachability probe: the verdict and the document from given check objects, the blocking
// STUN client, and the IPv4, IPv6 and UPnP checks against loopback peers and the stub gateway.
#include "p2p/net_probe.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <thread>

#include "p2p/stun_codec.h"
#include "loopback_address.h"
#include "stub_igd.h"
#include "stun_responder.h"
#include "support/eventually.h"
#include "support/net_peers.h"
#include "support/test_machine.h"

namespace quorvant::p2p {
namespace {

using namespace std::chrono_literals;
using platform::IpAddress;
using platform::IpFamily;
using platform::UdpSocket;
using ::quorvant::testing::StunResponder;
using quorvant::testing::eventually;

using testing::sock_addr;
// Wraps a fixed object as a check. The object is captured by value, so the check stays valid after
// the argument is gone and may run on another thread.
ProbeCheck answer(Json object) {
  return [object] { return object; };
}

// Walks objects and arrays recursively. Keys must rise strictly, so a repeated key fails as well;
// the order of array elements is not judged, only the objects inside them. Scalars pass.
bool keys_sorted_everywhere(const Json& value) {
  if (value.is_array()) return std::all_of(value.begin(), value.end(), keys_sorted_everywhere);
  if (!value.is_object()) return true;
  std::string last;
  // Keeps the first key from being compared with the initial empty text, which an empty key would
  // not exceed.
  bool first = true;
  for (const auto& [key, item] : value.items()) {
    if (!first && !(last < key)) return false;
    first = false;
    last = key;
    if (!keys_sorted_everywhere(item)) return false;
  }
  return true;
}

const Json SILENT_V4 = Json::parse(R"({"local": "192.168.1.5", "local_port": 5000, "nat": "udp_blocked",
  "port_preserved": null, "public": null, "stun": [{"server": "a.test:3478", "error": "нет ответа"}]})");
// The keys stand in reverse order here, so the tests show that the result is sorted by the probe
// and not by luck of the input.
const Json HARD_V4 = Json::parse(R"({"stun": [{"server": "a.test:3478", "rtt_ms": 20, "mapped": "203.0.113.7:6000"}],
  "public": "203.0.113.7", "port_preserved": false, "nat": "hard", "local_port": 5000, "local": "192.168.1.5"})");
const Json NO_V6 = Json::parse(R"({"address": null, "ok": false})");
const Json NO_GATEWAY = Json::parse(R"({"found": false})");
const Json NO_DHT = Json::parse(R"({"bootstrap_ms": 5000, "error": "нет связи с DHT", "ok": false})");

// Builds the object of a gateway that was found. The verdict reads the ok inside mapping, not the
// mere presence of a mapping.
Json gateway(const char* external, bool shared, Json mapping) {
  return Json{{"found", true}, {"external", external}, {"external_shared", shared}, {"mapping", mapping}};
}

TEST(NetProbeVerdict, RulesFromTheCheckObjects) {
  const Json accepted{{"ok", true}};
  struct Case {
    const char* name;
    Json ipv4, ipv6, upnp, dht;
    const char* verdict;
  };
  const Case cases[] = {
      {"all silent", SILENT_V4, NO_V6, NO_GATEWAY, NO_DHT,
       R"({"dht":false,"double_nat":false,"ipv6":false,"reach":"blocked","upnp":false})"},
      {"gateway shows the STUN address and maps", HARD_V4, NO_V6, gateway("203.0.113.7", false, accepted), NO_DHT,
       R"({"dht":false,"double_nat":false,"ipv6":false,"reach":"direct","upnp":true})"},
      {"gateway behind a second router", HARD_V4, NO_V6, gateway("192.168.0.2", true, accepted), NO_DHT,
       R"({"dht":false,"double_nat":true,"ipv6":false,"reach":"relay","upnp":false})"},
      {"gateway with another public address", HARD_V4, NO_V6, gateway("198.51.100.9", false, accepted), NO_DHT,
       R"({"dht":false,"double_nat":true,"ipv6":false,"reach":"relay","upnp":false})"},
      {"gateway refuses the mapping", HARD_V4, NO_V6,
       gateway("203.0.113.7", false, Json{{"error", "x"}, {"ok", false}}), NO_DHT,
       R"({"dht":false,"double_nat":false,"ipv6":false,"reach":"relay","upnp":false})"},
      {"gateway without external address", SILENT_V4, NO_V6,
       Json{{"found", true}, {"external", nullptr}, {"external_shared", nullptr}, {"mapping", accepted}}, NO_DHT,
       R"({"dht":false,"double_nat":false,"ipv6":false,"reach":"direct","upnp":true})"},
      {"global IPv6 and the DHT work", SILENT_V4, Json{{"address", "2001:db8::5"}, {"ok", true}, {"rtt_ms", 3}},
       NO_GATEWAY, Json{{"bootstrap_ms", 1}, {"get_ms", 1}, {"ok", true}, {"put_ms", 1}},
       R"({"dht":true,"double_nat":false,"ipv6":true,"reach":"direct","upnp":false})"},
      {"values of other types read as false or unknown",
       Json{{"nat", 3}, {"public", "203.0.113.7"}}, Json{{"ok", "true"}},
       Json{{"external", "203.0.113.7"}, {"external_shared", "yes"}, {"mapping", Json{{"ok", 1}}}},
       Json{{"ok", nullptr}}, R"({"dht":false,"double_nat":false,"ipv6":false,"reach":"relay","upnp":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The checks are passed by position: IPv4, IPv6, UPnP, DHT.
    Json result = run_net_probe({answer(c.ipv4), answer(c.ipv6), answer(c.upnp), answer(c.dht)});
    EXPECT_EQ(core::to_compact(result["verdict"]), c.verdict);
    // A check's object reaches the document with its values unchanged; only the key order differs.
    EXPECT_EQ(result["ipv4"], core::with_sorted_keys(c.ipv4));
    EXPECT_EQ(result["upnp"], core::with_sorted_keys(c.upnp));
    EXPECT_TRUE(result["elapsed_ms"].is_number_unsigned());
    EXPECT_TRUE(keys_sorted_everywhere(result)) << core::to_compact(result);
    std::vector<std::string> keys;
    for (const auto& [key, value] : result.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"dht", "elapsed_ms", "ipv4", "ipv6", "upnp", "verdict"}));
  }
}

TEST(NetProbe, ACheckThatThrowsShowsItsFailureAndTheVerdictReadsItAsMissing) {
  const Json good_v4 = Json::parse(R"({"nat": "easy", "public": "203.0.113.7"})");
  const Json good_v6 = Json::parse(R"({"address": "2001:db8::5", "ok": true, "rtt_ms": 3})");
  const Json good_upnp = gateway("203.0.113.7", false, Json{{"ok", true}});
  const Json good_dht = Json::parse(R"({"bootstrap_ms": 1, "get_ms": 1, "ok": true, "put_ms": 1})");
  // The return type is spelled out because a lambda that only throws would deduce void and not fit
  // a check that returns Json.
  ProbeCheck throws = []() -> Json { throw std::runtime_error("broken"); };
  struct Case {
    // Serves as the trace name and as the key under which the failure is looked up in the result.
    const char* failing;
    ProbeChecks checks;
    const char* verdict;
  };
  // Each case breaks one check and keeps the others useful where that shows the effect. A lost
  // IPv4 check reads as an unknown class, so the reach is relay and not blocked. A lost IPv6 or
  // UPnP check leaves easy to give punch. A lost DHT check changes only the dht flag, since reach
  // does not depend on it.
  const Case cases[] = {
      {"ipv4", {throws, answer(NO_V6), answer(NO_GATEWAY), answer(NO_DHT)},
       R"({"dht":false,"double_nat":false,"ipv6":false,"reach":"relay","upnp":false})"},
      {"ipv6", {answer(good_v4), throws, answer(NO_GATEWAY), answer(NO_DHT)},
       R"({"dht":false,"double_nat":false,"ipv6":false,"reach":"punch","upnp":false})"},
      {"upnp", {answer(good_v4), answer(NO_V6), throws, answer(good_dht)},
       R"({"dht":true,"double_nat":false,"ipv6":false,"reach":"punch","upnp":false})"},
      {"dht", {answer(good_v4), answer(good_v6), answer(good_upnp), throws},
       R"({"dht":false,"double_nat":false,"ipv6":true,"reach":"direct","upnp":true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    Json result = run_net_probe(c.checks);
    // The whole object is compared: there is no ok key, and the exception's own text "broken" does
    // not appear.
    EXPECT_EQ(result[c.failing], (Json{{"error", "сбой проверки"}}));
    EXPECT_EQ(core::to_compact(result["verdict"]), c.verdict);
  }
}

// The four checks run at once: each waits until all four have started.
TEST(NetProbe, ChecksRunInParallel) {
  std::latch started(4);
  ProbeCheck together = [&] {
    started.count_down();
    // Run one after another, the first check would see the count stop at 3, and a plain wait()
    // would then hang forever. Polling turns the outcome into the ok value instead, and it also
    // copes with try_wait(), which may report false now and then although the count is zero.
    return Json{{"ok", static_cast<bool>(eventually([&] { return started.try_wait(); }))}};
  };
  Json result = run_net_probe({together, together, together, together});
  for (const char* check : {"dht", "ipv4", "ipv6", "upnp"}) EXPECT_EQ(result[check]["ok"], true) << check;
}

TEST(OptStringToJson, TextOrNull) {
  EXPECT_EQ(opt_string_to_json(std::string("a")), Json("a"));
  EXPECT_EQ(opt_string_to_json(std::nullopt), Json(nullptr));
}

UdpSocket blocking_socket() {
  auto socket = UdpSocket::create(IpFamily::v4);
  EXPECT_TRUE(socket && socket->bind({*IpAddress::parse("127.0.0.1"), 0}));
  return std::move(*socket);
}

// Steps longer than the protocol's, so that a busy machine cannot push an answer out of its wait.
const StunQueryTimings SLOW{1000ms, 3};

TEST(StunQuery, AnswersLateAnswersAndSilence) {
  struct Case {
    const char* name;
    quorvant::testing::StunScript script;
    bool answered;
    std::chrono::milliseconds min_rtt;
    int requests;
  };
  // The n-th request goes out after n - 1 waits, so with a step of 1000 ms an answer to the second
  // send takes at least 1000 ms and one to the third at least 2000 ms. A silent server gets three
  // requests, after which the query gives up.
  const Case cases[] = {
      {"at once", {}, true, 0ms, 1},
      {"only after the second send", {.answer_from = 2}, true, SLOW.step, 2},
      {"only after the third send", {.answer_from = 3}, true, 2 * SLOW.step, 3},
      {"never", {.answer_from = 0}, false, 0ms, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Socket and responder are new in each case, so the request count starts at 0 and no late
    // packet crosses into the next case.
    UdpSocket socket = blocking_socket();
    StunResponder server(sock_addr("127.0.0.31:0"), c.script);
    auto got = stun_query(socket, server.address(), SLOW);
    ASSERT_EQ(got.has_value(), c.answered);
    EXPECT_EQ(server.requests(), c.requests);
    if (!got) continue;
    EXPECT_EQ(got->mapped, *socket.local_address());
    // The time runs from the first send, not from the send that was answered. Only a lower bound
    // is checked, because a busy machine can make it longer.
    EXPECT_GE(got->rtt_ms, static_cast<std::uint64_t>(c.min_rtt.count()));
  }
}

// A closed port answers with ICMP only; the query ends with no answer instead of hanging.
TEST(StunQuery, AClosedPortEndsWithoutAnswer) {
  UdpSocket socket = blocking_socket();
  UdpSocket closed = blocking_socket();
  // The address is noted before closing, which gives a port that was just released and has no
  // listener.
  SockAddr gone = *closed.local_address();
  closed.close();
  EXPECT_FALSE(stun_query(socket, gone));
}

// Only a matching answer from the server's own address counts.
TEST(StunQuery, IgnoresOtherSendersAndForeignAnswers) {
  UdpSocket socket = blocking_socket();
  UdpSocket server = blocking_socket();
  UdpSocket stranger = blocking_socket();
  // stun_query blocks, so it runs on its own thread while this one plays the server. The future is
  // declared after the sockets and is therefore destroyed before them; its destructor waits for
  // the query, so an early return from a failed assertion does not pull the sockets away from
  // under the thread.
  auto query = std::async(std::launch::async, [&] { return stun_query(socket, *server.local_address(), SLOW); });
  std::vector<std::uint8_t> buffer(576);
  auto request = server.receive_from(buffer, 60s);
  ASSERT_TRUE(request);
  // A request of 20 bytes is the header alone, which puts the 12-byte transaction id at bytes 8 to
  // 19.
  ASSERT_EQ(request->size, 20u);
  StunId wrong{};
  std::copy_n(&buffer[8], 12, wrong.begin());
  // One flipped bit in the last byte makes the id foreign, so a comparison that skips any part of
  // the tail would be caught.
  wrong[11] ^= 1;
  // Every full reply below carries a different mapped address, so the final comparison tells which
  // one was accepted.
  SockAddr right = sock_addr("203.0.113.3:3");
  // Right id, wrong sender. The matching reply is sent last, so the query has to pass over this
  // packet and the next two and keep waiting.
  ASSERT_TRUE(stranger.send_to(quorvant::testing::stun_success_response(&buffer[8], sock_addr("203.0.113.1:1")),
                               request->source));
  ASSERT_TRUE(server.send_to(quorvant::testing::stun_success_response(wrong.data(), sock_addr("203.0.113.2:2")),
                             request->source));
  // Three bytes are shorter than a STUN header and must be dropped without ending the query.
  ASSERT_TRUE(server.send_to(std::vector<std::uint8_t>{1, 2, 3}, request->source));
  ASSERT_TRUE(server.send_to(quorvant::testing::stun_success_response(&buffer[8], right), request->source));
  auto got = query.get();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->mapped, right);
}

struct NetProbeChecksTest : quorvant::testing::MachineTest {
  void SetUp() override {
    MachineTest::SetUp();
    settings.resolver_v4 = "127.0.0.1:53";
    settings.resolver_v6 = "[::1]:53";
  }
  NetSettings settings = default_net_settings();
};

TEST_F(NetProbeChecksTest, Ipv4EntriesFollowTheServerList) {
  QUORVANT_REQUIRE_NET_FRAME();
  StunResponder a(sock_addr("127.0.0.1:3478"), {});
  // Ignoring the first request pushes this answer past one step of SLOW, which the rtt_ms check at
  // the end relies on.
  StunResponder c(sock_addr("127.0.0.3:3478"), {.answer_from = 2});
  // stun-b.test is 127.0.0.2, where nothing listens.
  settings.stun_servers = {"stun-a.test:3478", "nowhere.test:3478", "v6only.test:3478", "stun-b.test:3478",
                           "stun-c.test:3478"};
  Json result = probe_ipv4(settings, SLOW);
  ASSERT_TRUE(result["local_port"].is_number_unsigned());
  // probe_ipv4 opens its own socket, so the port is known only from its result.
  std::string own = "127.0.0.1:" + std::to_string(result["local_port"].get<unsigned>());
  EXPECT_EQ(result["local"], "127.0.0.1");
  EXPECT_EQ(result["nat"], "none");
  EXPECT_EQ(result["public"], "127.0.0.1");
  EXPECT_EQ(result["port_preserved"], true);
  const Json& stun = result["stun"];
  // Every configured server gets an entry at its own place in the list, whatever the order of the
  // answers and even if its name did not resolve.
  ASSERT_EQ(stun.size(), 5u) << stun;
  EXPECT_EQ(stun[0]["server"], "stun-a.test:3478");
  EXPECT_EQ(stun[0]["mapped"], own);
  EXPECT_TRUE(stun[0]["rtt_ms"].is_number_unsigned());
  EXPECT_EQ(stun[1], (Json{{"error", "имя не найдено"}, {"server", "nowhere.test:3478"}}));
  // This name exists but has no IPv4 address, which the IPv4 check reports like an unknown name.
  EXPECT_EQ(stun[2], (Json{{"error", "имя не найдено"}, {"server", "v6only.test:3478"}}));
  EXPECT_EQ(stun[3], (Json{{"error", "нет ответа"}, {"server", "stun-b.test:3478"}}));
  EXPECT_EQ(stun[4]["mapped"], own);
  EXPECT_GE(stun[4]["rtt_ms"].get<std::uint64_t>(), 1000u);
}

TEST_F(NetProbeChecksTest, Ipv4WithSilentServersKnowsNoPublicAddress) {
  QUORVANT_REQUIRE_NET_FRAME();
  // stun-b.test has a listener that stays quiet and stun-c.test has none at all; both must read as
  // no answer.
  StunResponder quiet(sock_addr("127.0.0.2:3478"), {.answer_from = 0});
  settings.stun_servers = {"stun-b.test:3478", "stun-c.test:3478"};
  Json result = probe_ipv4(settings);
  EXPECT_EQ(result["nat"], "udp_blocked");
  EXPECT_EQ(result["public"], nullptr);
  // Null and not false: without a mapped port there is nothing to compare.
  EXPECT_EQ(result["port_preserved"], nullptr);
  EXPECT_EQ(result["stun"][0]["error"], "нет ответа");
  EXPECT_EQ(result["stun"][1]["error"], "нет ответа");
}

TEST_F(NetProbeChecksTest, Ipv6NeedsAGlobalAddressAndAnIpv6Server) {
  QUORVANT_REQUIRE_NET_FRAME();
  ::quorvant::testing::LoopbackAddress global("2001:db8::5/128");
  ASSERT_TRUE(global.added());
  StunResponder v6(sock_addr("[::1]:3478"), {});
  struct Case {
    const char* name;
    const char* resolver;
    std::vector<std::string> servers;
    const char* expected;  // without rtt_ms's value
  };
  // The shape of rtt_ms tells three outcomes apart: the key is absent without a global address,
  // null when no IPv6 server answered, and a number after an answer.
  const Case cases[] = {
      {"no global address", "[::1]:53", {"v6only.test:3478"}, R"({"address":null,"ok":false})"},
      {"global, no IPv6 server", "[2001:db8::5]:53", {"stun-a.test:3478"},
       R"({"address":"2001:db8::5","ok":false,"rtt_ms":null})"},
      {"global, answered", "[2001:db8::5]:53", {"stun-a.test:3478", "v6only.test:3478"},
       R"({"address":"2001:db8::5","ok":true,"rtt_ms":0})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings.resolver_v6 = c.resolver;
    settings.stun_servers = c.servers;
    Json result = probe_ipv6(settings);
    // Only a number is replaced, because the measured time varies. A null stays null, so the
    // second and third cases remain distinguishable.
    if (result.contains("rtt_ms") && result["rtt_ms"].is_number()) result["rtt_ms"] = 0;
    EXPECT_EQ(core::to_compact(core::with_sorted_keys(result)), c.expected);
  }
}

struct UpnpCheckTest : NetProbeChecksTest {
  void SetUp() override {
    // The base fills the settings first. The stub gateway is a member and so already exists when
    // its URL is read.
    NetProbeChecksTest::SetUp();
    settings.igd_root_url = igd.root_url();
  }
  quorvant::testing::StubIgd igd;
};

TEST_F(UpnpCheckTest, AnAcceptedTestMappingIsDeletedAtOnce) {
  struct Case {
    const char* external;  // nullptr: the request fails
    Json external_json;
    Json shared;
  };
  const Case cases[] = {{"198.51.100.50", "198.51.100.50", false},
                        {"192.168.0.2", "192.168.0.2", true},
                        {"100.64.0.1", "100.64.0.1", true},
                        {"2001:db8::1", "2001:db8::1", false},
                        {nullptr, nullptr, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.external ? c.external : "failed request");
    if (c.external) {
      igd.external(c.external);
    } else {
      // Only the address request fails; the mapping is still tried and accepted, so the gateway
      // counts as found.
      igd.server.set("/ctl/IPConn#GetExternalIPAddress", quorvant::testing::soap_error(501));
    }
    // The gateway keeps the requests of all cases. Each case adds one mapping and deletes one, so
    // this count serves as the base for both lists.
    size_t before = igd.bodies("AddPortMapping").size();
    Json result = probe_upnp(settings);
    EXPECT_EQ(result, (Json{{"external", c.external_json}, {"external_shared", c.shared}, {"found", true},
                            {"mapping", Json{{"ok", true}}}}));
    auto added = igd.bodies("AddPortMapping");
    auto deleted = igd.bodies("DeletePortMapping");
    ASSERT_EQ(added.size(), before + 1);
    ASSERT_EQ(deleted.size(), before + 1);
    for (const char* part : {"<NewLeaseDuration>120</NewLeaseDuration>", "<NewProtocol>UDP</NewProtocol>",
                             "<NewPortMappingDescription>Quorvant probe</NewPortMappingDescription>",
                             "<NewInternalClient>127.0.0.1</NewInternalClient>"})
      EXPECT_NE(added.back().find(part), std::string::npos) << part << " in " << added.back();
    // Cuts out the text between the opening and closing tag; the 2 stands for the angle brackets.
    // For <NewExternalPort>5000</NewExternalPort> found at 0, the tag has 15 letters, the text
    // starts at 17, the closing tag is at 21, and the length is 21 - 0 - 15 - 2 = 4. A missing tag
    // gives an empty text.
    auto port_of = [](const std::string& body, const std::string& tag) {
      size_t at = body.find("<" + tag + ">");
      return at == std::string::npos ? std::string() : body.substr(at + tag.size() + 2, body.find("</" + tag) - at - tag.size() - 2);
    };
    std::string port = port_of(added.back(), "NewExternalPort");
    EXPECT_NE(port, "0");
    // The mapping asks for the same number inside and outside, and the deletion must name that
    // port, or the test mapping would stay on the gateway.
    EXPECT_EQ(port_of(added.back(), "NewInternalPort"), port);
    EXPECT_EQ(port_of(deleted.back(), "NewExternalPort"), port);
  }
}

TEST_F(UpnpCheckTest, RefusalsHaveTheirTexts) {
  struct Case {
    int code;
    const char* text;
  };
  const Case cases[] = {
      {606, "The client is not authorized to map this port."},
      {716, "External port number 0 (any port) is considered invalid by the gateway."},
      {718, "The requested mapping conflicts with a mapping assigned to another client."},
      {724, "The gateway requires that the requested internal and external ports are the same."},
      {725, "The gateway only supports permanent leases (lease duration 0)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Replaces the answer to this one action; the description and the other actions keep working.
    igd.server.set("/ctl/IPConn#AddPortMapping", quorvant::testing::soap_error(c.code));
    Json result = probe_upnp(settings);
    EXPECT_EQ(result["mapping"], (Json{{"error", c.text}, {"ok", false}}));
  }
  // Any other code, and a request that failed, are request errors with their own text.
  igd.server.set("/ctl/IPConn#AddPortMapping", quorvant::testing::soap_error(501));
  Json other_answer = probe_upnp(settings);
  ASSERT_TRUE(other_answer["mapping"].is_object()) << other_answer;
  std::string other = other_answer["mapping"]["error"];
  // rfind with position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(other.rfind("Request error. 501 ", 0), 0u) << other;
  // A control address where nothing listens: the request itself fails.
  UdpSocket reserve = blocking_socket();  // a port number nothing serves over TCP either
  // The description still loads and only the control address is dead, so the gateway is found
  // while both the address and the mapping request fail.
  igd.control_url("http://127.0.0.1:" + std::to_string(reserve.local_address()->port) + "/ctl");
  Json failed_answer = probe_upnp(settings);
  EXPECT_EQ(failed_answer["external"], nullptr);
  ASSERT_TRUE(failed_answer["mapping"].is_object()) << failed_answer;
  std::string failed = failed_answer["mapping"].value("error", "");
  EXPECT_EQ(failed.rfind("Request error. ", 0), 0u) << failed;
  // Some reason must follow the prefix.
  EXPECT_GT(failed.size(), std::string("Request error. ").size());
  // Nothing was mapped in any of these cases, so nothing may be deleted.
  EXPECT_TRUE(igd.bodies("DeletePortMapping").empty());
  // With code 0 there is no error number to show, and the text follows the prefix directly.
  EXPECT_EQ(upnp_refusal_text({0, "нет ответа"}), "Request error. нет ответа");
}

TEST_F(UpnpCheckTest, NoGatewayOrNoLocalAddressIsNotFound) {
  struct Case {
    const char* name;
    std::optional<std::string> root;
    std::string resolver;
  };
  // In the second case the gateway itself is fine, but an IPv6 resolver yields no local IPv4
  // address, and a mapping would have no internal client to name.
  const Case cases[] = {{"no description", igd.server.url("/missing.xml"), "127.0.0.1:53"},
                        {"no local IPv4 address", igd.root_url(), "[::1]:53"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings.igd_root_url = c.root;
    settings.resolver_v4 = c.resolver;
    EXPECT_EQ(probe_upnp(settings), (Json{{"found", false}}));
  }
  // Both cases end before a mapping is requested, so the gateway is left untouched.
  EXPECT_TRUE(igd.bodies("AddPortMapping").empty());
}

}  // namespace
}  // namespace quorvant::p2p
