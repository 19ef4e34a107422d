/*
 * Checks how network settings are built from JSON: keys that are present replace single defaults,
 * unknown keys are skipped, and a document with an error gives the defaults as a whole. The
 * parsing tests compare against a fresh default_net_settings(). The file test goes through
 * net_settings(), which keeps its first result for the life of the process, so the file must be in
 * place before the first call.
 */
#include "p2p/net_settings.h"

#include <gtest/gtest.h>

#include "support/test_machine.h"

namespace quorvant::p2p {
namespace {

TEST(NetSettings, DefaultsFollowTheServiceKinds) {
  NetSettings s = default_net_settings();
  ASSERT_EQ(s.stun_servers.size(), 3u);
  EXPECT_TRUE(s.stun_servers[0].ends_with(":19302"));
  EXPECT_TRUE(s.stun_servers[1].ends_with(":19302"));
  EXPECT_TRUE(s.stun_servers[2].ends_with(":3478"));
  EXPECT_TRUE(s.resolver_v4.ends_with(":53"));
  // The brackets keep the colons of the IPv6 address apart from the one before the port.
  EXPECT_TRUE(s.resolver_v6.starts_with("[") && s.resolver_v6.ends_with("]:53"));
  EXPECT_FALSE(s.dht_bootstrap.empty());
  EXPECT_FALSE(s.dht_test_network);
  EXPECT_FALSE(s.igd_root_url);
  EXPECT_TRUE(s.geo_base.starts_with("https://"));
}

TEST(NetSettings, SingleKeysOverrideTheDefaults) {
  NetSettings d = default_net_settings();
  NetSettings s = net_settings_from_json(R"({
    "stunServers": ["stun-a.test:3478", "stun-b.test:3478"],
    "resolverV4": "127.0.0.1:53",
    "dhtTestNetwork": true,
    "igdRootUrl": "http://127.0.0.1:5000/rootDesc.xml",
    "futureKey": {"ignored": [1, 2]}
  })");
  EXPECT_EQ(s.stun_servers, (std::vector<std::string>{"stun-a.test:3478", "stun-b.test:3478"}));
  EXPECT_EQ(s.resolver_v4, "127.0.0.1:53");
  EXPECT_EQ(s.resolver_v6, d.resolver_v6);
  EXPECT_EQ(s.dht_bootstrap, d.dht_bootstrap);
  EXPECT_TRUE(s.dht_test_network);
  EXPECT_EQ(s.igd_root_url, "http://127.0.0.1:5000/rootDesc.xml");
  EXPECT_EQ(s.geo_base, d.geo_base);

  // A null igdRootUrl is valid and leaves the optional empty; the other keys of the same document
  // still take effect, so the null does not count as a type error.
  NetSettings all = net_settings_from_json(R"({"resolverV6": "[::1]:53", "dhtBootstrap": ["127.0.0.1:6881"],
    "geoBase": "https://127.0.0.1:4443", "geoCaFile": "/tmp/ca.pem", "igdRootUrl": null})");
  EXPECT_EQ(all.resolver_v6, "[::1]:53");
  EXPECT_EQ(all.dht_bootstrap, std::vector<std::string>{"127.0.0.1:6881"});
  EXPECT_EQ(all.geo_base, "https://127.0.0.1:4443");
  EXPECT_EQ(all.geo_ca_file, "/tmp/ca.pem");
  EXPECT_FALSE(all.igd_root_url);
}

TEST(NetSettings, ABrokenFileLeavesEveryDefault) {
  NetSettings d = default_net_settings();
  // From the fourth text on, each holds a resolverV4 that would be valid alone, so a default
  // resolver afterwards shows that nothing is kept from a partly good document. A trailing comma,
  // a repeated key or a wrong type each spoil it. Even the unknown key x does so through its deep
  // nesting, while the shallow futureKey above is ignored.
  for (const char* text : {"", "not json", "[1]", R"({"resolverV4": "1.2.3.4:53",})",
                           R"({"resolverV4": "1.2.3.4:53", "resolverV4": "5.6.7.8:53"})",
                           R"({"resolverV4": "1.2.3.4:53", "stunServers": "stun-a.test:3478"})",
                           R"({"resolverV4": "1.2.3.4:53", "dhtTestNetwork": "yes"})",
                           R"({"resolverV4": "1.2.3.4:53", "x": [[[[[[[[[[[[1]]]]]]]]]]]]})"}) {
    SCOPED_TRACE(text);
    NetSettings s = net_settings_from_json(text);
    EXPECT_EQ(s.resolver_v4, d.resolver_v4);
    EXPECT_EQ(s.stun_servers, d.stun_servers);
    EXPECT_FALSE(s.dht_test_network);
  }
}

struct NetSettingsFileTest : testing::MachineTest {};

TEST_F(NetSettingsFileTest, TheDataDirectoryFileIsReadOncePerProcess) {
  write_text(local_app_data() / "Quorvant" / "net_settings.json", R"({"stunServers": ["127.0.0.1:3478"]})");
  EXPECT_EQ(net_settings().stun_servers, std::vector<std::string>{"127.0.0.1:3478"});
  // The new content differs in the address, .9 instead of .1, so a second read of the file would
  // show up in the next check.
  write_text(local_app_data() / "Quorvant" / "net_settings.json", R"({"stunServers": ["127.0.0.9:3478"]})");
  EXPECT_EQ(net_settings().stun_servers, std::vector<std::string>{"127.0.0.1:3478"});
}

}  // namespace
}  // namespace quorvant::p2p
