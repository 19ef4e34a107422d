/*
 * Checks how a peer's address text and connection path become a place name to show. The plain
 * tests cover what is settled without a request: local ranges, relayed peers and unreadable texts.
 * The fixture tests run a stub HTTPS service, name it in the net settings file and compare both
 * the returned place and the requests the server recorded. A test sets the answer for an address
 * first and calls the lookup afterwards, so the server's request list tells a refused answer from
 * a question never asked.
 */
#include "remote/place_lookup.h"

#include <chrono>

#include <gtest/gtest.h>

#include "core/json.h"
#include "shell/data_dir.h"
#include "shell/product.h"
#include "support/http_test_server.h"
#include "support/net_peers.h"
#include "remote_fixture.h"
#include "support/test_machine.h"

namespace quorvant::remote {
namespace {

using namespace std::chrono_literals;
using quorvant::testing::HttpTestResponse;
using quorvant::testing::HttpTestServer;

// Part of every stubbed path: the server is given path and query as one string, and the recorded
// path is compared with it whole, so a change of language or field list in the request fails these
// tests.
const std::string QUERY = "?lang=ru&fields=success,city,country";

// The geolocation service is the test's HTTPS server under a name the frame's hosts file gives.
class PlaceLookupTest : public fixture::RemoteTest {
 protected:
  // The base runs first because the certificate is written into its temp_ folder. The certificate
  // file also serves as the authority file, so a client that is given ca_file_ accepts this
  // server.
  void SetUp() override {
    RemoteTest::SetUp();
    QUORVANT_REQUIRE_NET_FRAME();
    auto cert = quorvant::testing::make_test_certificate(temp_.path(), {"geo.test"});
    server_.emplace(cert);
    ca_file_ = cert.cert_file;
  }
  // net_settings.json is read on first use: each test writes it before its first lookup.
  void use_settings(const std::string& base, const std::string& ca_file) {
    // Both keys are written each time: the address to ask and the file with the authority to
    // accept. The base fixture forgets the settings between tests, so one test's file does not
    // reach the next.
    write_text(shell::data_file_path("net_settings.json"),
               core::to_compact(Json{{"geoBase", base}, {"geoCaFile", ca_file}}));
  }
  // The port is known once SetUp has started the server, and the name must be the one in the
  // certificate.
  std::string base() const { return "https://geo.test:" + std::to_string(server_->port()); }

  // Optional because the server needs the certificate, which does not exist before SetUp.
  std::optional<HttpTestServer> server_;
  std::string ca_file_;
};

TEST(PlaceAddress, LocalAndRelayPeersNeedNoLookup) {
  struct Case {
    const char* peer;
    const char* path;
    const char* place;
  };
  // No settings and no server: a request would have nowhere to go, and none is made.
  for (const Case& c : {Case{"100.64.1.2", "tcp", "Локальная сеть"}, Case{"100.127.255.255", "direct", "Локальная сеть"},
                        Case{"::1", "lan", "Локальная сеть"}, Case{"[fe80::1]:47615", "lan", "Локальная сеть"},
                        Case{"192.168.0.7:47615", "tcp", "Локальная сеть"}, Case{"::ffff:10.1.2.3", "tcp", "Локальная сеть"},
                        Case{"203.0.113.9", "relay", ""}, Case{"not an address", "direct", ""}}) {
    SCOPED_TRACE(c.peer);
    EXPECT_EQ(lookup_place(c.peer, c.path), c.place);
  }
}

TEST(PlaceAddress, PeerTextsGiveTheirAddress) {
  struct Case {
    const char* peer;
    const char* address;
  };
  // A bare IPv6 address must keep its last group: the 2 in 2001:db8::2 is not a port. A doubled
  // opening bracket is tolerated.
  for (const Case& c : {Case{"[2001:db8::1]:5000", "2001:db8::1"}, Case{"[[2001:db8::1]", "2001:db8::1"},
                        Case{"203.0.113.9:47615", "203.0.113.9"}, Case{"203.0.113.9", "203.0.113.9"},
                        Case{"2001:db8::2", "2001:db8::2"}, Case{"100.63.255.255", "100.63.255.255"}}) {
    SCOPED_TRACE(c.peer);
    auto ip = peer_address(c.peer);
    ASSERT_TRUE(ip);
    EXPECT_EQ(ip->to_string(), c.address);
  }
  // A host name gives no address, even with a port behind it.
  EXPECT_FALSE(peer_address("host.test:47615"));
  EXPECT_FALSE(is_local_place(*platform::IpAddress::parse("100.128.0.1")));
  EXPECT_FALSE(is_local_place(*platform::IpAddress::parse("100.63.255.255")));
}

TEST_F(PlaceLookupTest, PublicAddressesAskTheServiceOnceWithTheUserAgent) {
  use_settings(base(), ca_file_);
  server_->set("/203.0.113.9" + QUERY, {200, R"({"success":true,"city":"Казань","country":"Россия"})"});
  server_->set("/2001:db8::1" + QUERY, {200, R"({"success":true,"city":"","country":"Германия"})"});
  struct Case {
    const char* peer;
    const char* path;
    const char* place;
  };
  // The first answer has an empty city, so the country stands alone without a comma. The last two
  // cases ask about one address twice, and the second still makes a request of its own.
  for (const Case& c : {Case{"[2001:db8::1]:5000", "/2001:db8::1", "Германия"}, Case{"203.0.113.9", "/203.0.113.9", "Казань, Россия"},
                        Case{"203.0.113.9:47615", "/203.0.113.9", "Казань, Россия"}}) {
    SCOPED_TRACE(c.peer);
    size_t before = server_->requests().size();
    EXPECT_EQ(lookup_place(c.peer, "direct"), c.place);
    auto requests = server_->requests();
    // Stops the case here, since back() below needs a recorded request.
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().method, "GET");
    EXPECT_EQ(requests.back().path, c.path + QUERY);
    EXPECT_EQ(requests.back().headers["user-agent"], "Quorvant/" + std::string(shell::PRODUCT_VERSION));
  }
}

TEST_F(PlaceLookupTest, AnswersAreCleanedCutOrRefused) {
  use_settings(base(), ca_file_);
  // The letter takes two bytes in UTF-8, so one letter is removed by its byte length: 122 bytes
  // become 120, which is 60 letters.
  std::string city61;
  for (int i = 0; i < 61; ++i) city61 += "Ж";
  std::string city60 = city61.substr(0, city61.size() - std::string("Ж").size());
  struct Case {
    const char* what;
    HttpTestResponse response;
    std::string place;
  };
  // The raw strings leave the escapes to the JSON parser, so the control characters, a zero among
  // them, arrive inside the decoded text and must vanish without cutting it short. A city of the
  // wrong type is dropped while the country stays; a wrong status or a success that is not the
  // boolean true refuses the whole answer.
  const Case cases[] = {
      {"both empty", {200, R"({"success":true,"city":"","country":""})"}, ""},
      {"country missing", {200, R"({"success":true,"city":"Псков"})"}, "Псков"},
      {"non-text city", {200, R"({"success":true,"city":5,"country":"Россия"})"}, "Россия"},
      {"61 Cyrillic letters", {200, R"({"success":true,"city":")" + city61 + R"(","country":"Россия"})"}, city60 + ", Россия"},
      {"control characters", {200, R"({"success":true,"city":"Ка\tза\u0085нь\n","country":"\u0000Рос\u007fсия"})"}, "Казань, Россия"},
      {"success false", {200, R"({"success":false,"city":"Казань","country":"Россия"})"}, ""},
      {"success as text", {200, R"({"success":"true","city":"Казань","country":"Россия"})"}, ""},
      {"not JSON", {200, "<html>Казань</html>"}, ""},
      {"status 500", {500, R"({"success":true,"city":"Казань","country":"Россия"})"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Replaces the answer for the same address, which works because each lookup asks again.
    server_->set("/198.51.100.7" + QUERY, c.response);
    EXPECT_EQ(lookup_place("198.51.100.7", "direct"), c.place);
  }
}

TEST_F(PlaceLookupTest, StalledServiceGivesAnEmptyPlaceWithinItsLimit) {
  use_settings(base(), ca_file_);
  HttpTestResponse stalled;
  stalled.never_answer = true;
  server_->set("/198.51.100.7" + QUERY, stalled);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(lookup_place("198.51.100.7", "direct"), "");
  // 4 s for the whole request, with room for a slow sanitizer run.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 12s);
  // A request that ran out of time is not repeated.
  EXPECT_EQ(server_->requests().size(), 1u);
  server_->close_held();
}

TEST_F(PlaceLookupTest, CertificateOfAnotherAuthorityIsRefused) {
  quorvant::testing::TempDir other;
  // Same host name, but a certificate made separately from the server's, so the refusal comes from
  // the authority and not from the name.
  use_settings(base(), quorvant::testing::make_test_certificate(other.path(), {"geo.test"}).cert_file);
  server_->set("/198.51.100.7" + QUERY, {200, R"({"success":true,"city":"Казань","country":"Россия"})"});
  EXPECT_EQ(lookup_place("198.51.100.7", "direct"), "");
}

TEST_F(PlaceLookupTest, EmptyBaseAsksNothing) {
  use_settings("", ca_file_);
  // A good answer is ready, so the empty place cannot be blamed on the service.
  server_->set("/198.51.100.7" + QUERY, {200, R"({"success":true,"city":"Казань","country":"Россия"})"});
  EXPECT_EQ(lookup_place("198.51.100.7", "direct"), "");
  EXPECT_TRUE(server_->requests().empty());
}

}  // namespace
}  // namespace quorvant::remote
