// The service_net_probe command answers the probe's document unchanged, never an error.

#include <gtest/gtest.h>

#include "core/json.h"
#include "shell/command.h"
#include "support/net_peers.h"
#include "remote_fixture.h"

namespace quorvant::remote {
namespace {

struct NetProbeCommandTest : fixture::RemoteTest {};

// Every check ends on loopback: a closed STUN port, no gateway, no DHT node.
TEST_F(NetProbeCommandTest, AnswersTheProbeDocument) {
  QUORVANT_REQUIRE_NET_FRAME();
  write_text(local_app_data() / "Quorvant" / "net_settings.json",
      R"({"stunServers": ["127.0.0.1:9"], "resolverV4": "127.0.0.1:53", "resolverV6": "[::1]:53",)"
      R"( "igdRootUrl": "http://127.0.0.1:9/rootDesc.xml", "dhtBootstrap": ["127.0.0.1:9"], "dhtTestNetwork": true})");
  auto answer = shell::invoke_command("service_net_probe", Json::object());
  ASSERT_TRUE(answer) << answer.error();
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"dht", "elapsed_ms", "ipv4", "ipv6", "upnp", "verdict"}));
  EXPECT_EQ((*answer)["ipv4"]["stun"][0], (Json{{"error", "нет ответа"}, {"server", "127.0.0.1:9"}}));
  EXPECT_EQ((*answer)["upnp"], (Json{{"found", false}}));
  EXPECT_EQ(core::to_compact((*answer)["verdict"]),
            R"({"dht":false,"double_nat":false,"ipv6":false,"reach":"blocked","upnp":false})");
}

}  // namespace
}  // namespace quorvant::remote
