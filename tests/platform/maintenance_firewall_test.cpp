/*
 * Runs the firewall functions on a test machine and checks them from two sides: the argument lists
 * of the netsh.exe calls in the log, and the rules left in firewall.json. A run is expected to
 * delete by rule name first and add afterwards, so rules of an earlier run are replaced rather
 * than piled up. Tests that make several runs remove calls.log in between but keep the stored
 * rules, which is how leftovers would show. In the failure tests the first refused add ends the
 * run and its text becomes the error.
 */
#include "platform/maintenance_firewall.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "platform/env.h"
#include "platform/machine.h"
#include "platform/winsim/machine_document.h"
#include "support/test_machine.h"

namespace quorvant::platform {
namespace {

class MaintenanceFirewallTest : public testing::MachineTest {
 protected:
  static std::vector<std::vector<std::string>> netsh_calls() { return quorvant::testing::tool_calls("netsh.exe"); }
  static std::string exe() { return current_exe_path().value(); }
  // Whole lists are compared, so the order counts: five fixed words, then the tail, then the
  // program. For udp_allow that makes 5 + 4 + 1 = 10 arguments.
  static std::vector<std::string> host(std::vector<std::string> tail) {
    std::vector<std::string> items{"advfirewall", "firewall", "add", "rule", "name=Quorvant maintenance"};
    items.insert(items.end(), tail.begin(), tail.end());
    items.push_back("program=" + exe());
    return items;
  }
  static std::vector<std::string> remove(const std::string& name) {
    return {"advfirewall", "firewall", "delete", "rule", "name=" + name};
  }
  static Json rules() {
    return read_machine_document("firewall.json", [] { return Json{{"rules", Json::array()}}; })["rules"];
  }
};

TEST_F(MaintenanceFirewallTest, HostRulesForEachSwitchCombination) {
  const std::vector<std::string> tcp_allow = {"dir=in", "action=allow", "protocol=TCP", "localport=47615",
                                              "remoteip=localsubnet", "profile=private,domain"};
  // The block rule names no port and covers only the public profile; the allow rule covers private
  // and domain, so the two do not meet in any profile.
  const std::vector<std::string> tcp_block = {"dir=in", "action=block", "protocol=TCP", "profile=public"};
  const std::vector<std::string> udp_allow = {"dir=in", "action=allow", "protocol=UDP", "profile=any"};
  struct Case {
    bool tcp, udp;
    std::vector<std::vector<std::string>> adds;
  } cases[] = {
      {false, false, {}},
      {true, false, {host(tcp_allow), host(tcp_block)}},
      {false, true, {host(udp_allow)}},
      {true, true, {host(tcp_allow), host(tcp_block), host(udp_allow)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "tcp " << c.tcp << " udp " << c.udp);
    // Only the log is cleared. The third case starts with the two TCP rules of the second still
    // stored and must end with one rule, so a delete that missed any would show in the count.
    std::filesystem::remove(machine() / "calls.log");
    EXPECT_TRUE(firewall_rules({.tcp = c.tcp, .port = 47615, .udp = c.udp}));
    auto expected = c.adds;
    // The delete is expected with both switches off too: such a run clears the rules and adds
    // nothing.
    expected.insert(expected.begin(), remove("Quorvant maintenance"));
    EXPECT_EQ(netsh_calls(), expected);
    // The stand-in stored them as given; the next call's delete clears every one of them.
    size_t stored = 0;
    for (const auto& r : rules()) stored += r["name"] == "Quorvant maintenance";
    EXPECT_EQ(stored, c.adds.size());
  }
}

TEST_F(MaintenanceFirewallTest, RefusedAllowRuleGivesNetshWordsAndAddsNothingMore) {
  set_machine_setting("elevated", false);
  auto done = firewall_rules({.tcp = true, .port = 50000, .udp = true});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "The requested operation requires elevation (Run as administrator).");
  auto calls = netsh_calls();
  ASSERT_EQ(calls.size(), 2u);  // the delete and the refused TCP allow rule
  // In an add call the fixed words take indexes 0 to 4, then come dir (5), action (6), protocol
  // (7) and localport (8).
  EXPECT_EQ(calls[1][8], "localport=50000");
}

// The machine root makes every add fail with netsh's words: the first allow rule's output is the
// error (trimmed, as UTF-8), and the rules of the earlier run are gone all the same.
TEST_F(MaintenanceFirewallTest, AddFailingByMachineSettingGivesItsOutputTrimmed) {
  // Stores a UDP rule first, so that the empty rule list at the end shows the delete took effect
  // although the add failed.
  ASSERT_TRUE(firewall_rules({.udp = true}));
  // The text to match occurs in add calls only, so the delete before them still succeeds.
  set_machine_setting("toolFailures", Json::array({{{"tool", "netsh.exe"},
                                                    {"contains", "firewall add rule"},
                                                    {"exitCode", 5},
                                                    {"output", "\r\nГрупповая политика запрещает правило.\r\n\r\n"}}}));
  std::filesystem::remove(machine() / "calls.log");
  auto done = firewall_rules({.tcp = true, .port = 47615, .udp = true});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Групповая политика запрещает правило.");
  auto calls = netsh_calls();
  ASSERT_EQ(calls.size(), 2u);  // the delete, then the refused TCP allow rule and nothing after it
  EXPECT_EQ(calls[0], remove("Quorvant maintenance"));
  EXPECT_EQ(calls[1][6], "action=allow");
  EXPECT_TRUE(rules().empty());
}

TEST_F(MaintenanceFirewallTest, HelperRuleIsReplacedOnlyWhenElevated) {
  const std::vector<std::string> add = {"advfirewall", "firewall", "add", "rule", "name=Quorvant maintenance (helper)",
                                        "dir=in", "action=allow", "protocol=UDP", "profile=any", "program=" + exe()};
  ensure_helper_firewall_rule(true, true);
  EXPECT_EQ(netsh_calls(), (std::vector<std::vector<std::string>>{remove("Quorvant maintenance (helper)"), add}));
  ASSERT_EQ(rules().size(), 1u);
  EXPECT_EQ(rules()[0]["program"], exe());

  std::filesystem::remove(machine() / "calls.log");
  ensure_helper_firewall_rule(false, true);
  EXPECT_EQ(netsh_calls(), (std::vector<std::vector<std::string>>{remove("Quorvant maintenance (helper)")}));
  EXPECT_TRUE(rules().empty());

  std::filesystem::remove(machine() / "calls.log");
  // Without elevation even the delete is not tried, and the rules stay as they are.
  ensure_helper_firewall_rule(true, false);
  EXPECT_TRUE(netsh_calls().empty());
}

}  // namespace
}  // namespace quorvant::platform
