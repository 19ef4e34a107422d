// The UPnP client against a real gateway: Debian's miniupnpd on loopback, reached through its
// root-description URL.
#include "miniupnpd.h"

#include <gtest/gtest.h>

#include "p2p/upnp.h"
#include "support/net_peers.h"
#include "support/test_machine.h"

namespace quorvant::p2p {
namespace {

using platform::IpAddress;
using platform::SockAddr;

TEST(Miniupnpd, AddsListsRenewsDeletesAndRefusesAnotherClientsPort) {
  QUORVANT_REQUIRE_NET_FRAME();
  auto daemon = testing::Miniupnpd::start("lo", "127.0.0.1", 5000);
  ASSERT_TRUE(daemon) << daemon.error();
  auto gateway = upnp_find_gateway(daemon->root_url(), std::chrono::seconds(3));
  ASSERT_TRUE(gateway) << gateway.error().text;
  auto external = upnp_external_address(*gateway);
  ASSERT_TRUE(external) << external.error().text;
  EXPECT_EQ(*external, testing::MINIUPNPD_EXTERNAL);

  UpnpMapping mapping{*gateway, {*IpAddress::parse("127.0.0.1"), 47615}};
  ASSERT_TRUE(mapping.renew());
  const std::string listed = "UDP 47615->127.0.0.1:47615 'Quorvant' ''";  // then the lease left
  EXPECT_NE(testing::upnpc_list(daemon->root_url()).find(listed), std::string::npos)
      << testing::upnpc_list(daemon->root_url());
  // Renewal of our own mapping is accepted and leaves one entry.
  ASSERT_TRUE(mapping.renew());
  std::string after_renewal = testing::upnpc_list(daemon->root_url());
  EXPECT_EQ(after_renewal.find(listed), after_renewal.rfind(listed));

  auto conflict = upnp_add_mapping(*gateway, {*IpAddress::parse("127.0.0.2"), 47615}, 3600, "Quorvant");
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().code, 718);

  ASSERT_TRUE(mapping.remove());
  EXPECT_EQ(testing::upnpc_list(daemon->root_url()).find("47615->"), std::string::npos);
}

}  // namespace
}  // namespace quorvant::p2p
