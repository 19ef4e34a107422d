// The lo-only frame every network test runs in, and the STUN peers it starts.
#include <gtest/gtest.h>

#include "platform/ip_address.h"
#include "platform/process.h"
#include "support/net_peers.h"

namespace quorvant::testing {
namespace {

TEST(NetFrame, OnlyLoopbackExistsAndNamesComeFromTheTestHostsFile) {
  QUORVANT_REQUIRE_NET_FRAME();
  platform::ChildCommand list_links{"/usr/sbin/ip", "ip -o link show", {}};
  // Both streams are captured: the output is examined below, and the error text explains a
  // non-zero exit code.
  list_links.options.out = list_links.options.err = platform::Stdio::pipe;
  auto links = platform::run_captured(list_links);
  ASSERT_TRUE(links) << links.error();
  ASSERT_EQ(links->exit_code, 0) << links->err;
  EXPECT_TRUE(links->out.starts_with("1: lo: <LOOPBACK,UP")) << links->out;
  // With -o each link takes one line, so the first newline must also be the last character. A
  // second link would put a newline earlier.
  EXPECT_EQ(links->out.find('\n'), links->out.size() - 1) << "more than one link:\n" << links->out;

  auto named = platform::resolve_host("stun-a.test", 3478);
  ASSERT_TRUE(named) << named.error().message;
  ASSERT_FALSE(named->empty());
  EXPECT_EQ(named->front().to_string(), "127.0.0.1:3478");
  // Neither name is in the test hosts file. The lookup of a public name must fail too, or tests
  // could reach real servers.
  for (const char* unknown : {"unknown-peer.test", "example.com"}) {
    SCOPED_TRACE(unknown);
    EXPECT_FALSE(platform::resolve_host(unknown, 80));
  }
}

TEST(NetFrame, StundAndCoturnAnswerABindingRequestOnLoopback) {
  QUORVANT_REQUIRE_NET_FRAME();
  struct Case {
    StunProgram program;
    const char* ip;
    std::uint16_t port;
  };
  for (const Case& c : {Case{StunProgram::stund, "127.0.0.1", 3478}, Case{StunProgram::coturn, "127.0.0.3", 3480}}) {
    SCOPED_TRACE(c.ip);
    auto peer = NetPeer::start_stun(c.program, c.ip, c.port);
    ASSERT_TRUE(peer) << peer.error();
    auto answer = stun_binding_exchange(peer->address(), std::chrono::seconds(10));
    ASSERT_TRUE(answer);
    // 20 bytes is the fixed STUN header; the length is asserted first because the checks below
    // index into it.
    ASSERT_GE(answer->size(), 20u);
    EXPECT_EQ(static_cast<unsigned char>((*answer)[0]), 0x01);  // Binding Success Response
    EXPECT_EQ(static_cast<unsigned char>((*answer)[1]), 0x01);
    // Bytes 4 to 7 hold the STUN magic cookie.
    EXPECT_EQ(answer->substr(4, 4), std::string("\x21\x12\xA4\x42", 4));
  }
}

}  // namespace
}  // namespace quorvant::testing
