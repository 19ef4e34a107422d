// The stand-in's Windows Firewall rules, kept in firewall.json of the machine root.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace winsim {

struct FirewallRule {
  std::string name;
  std::string direction = "in";  // "in" or "out"
  std::string action = "allow";  // "allow" or "block"
  std::string protocol = "any";
  std::string local_port;  // empty: any
  std::string remote_ip;   // empty: any
  std::string profile = "any";
  std::string program;     // empty: any program
  bool enabled = true;
};

std::vector<FirewallRule> firewall_rules();

void add_firewall_rule(const FirewallRule& rule);

// Removes every rule named `name` (ignoring case, as netsh does); returns how many there were.
size_t delete_firewall_rules(std::string_view name);

}  // namespace winsim
