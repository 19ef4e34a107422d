// netsh.exe advfirewall firewall add|delete|show rule name=... : the stand-in's firewall rules
// (machine/firewall_rules.h).
#include <map>
#include <string>

#include "core/text.h"
#include "platform/machine.h"
#include "platform/name_fold.h"
#include "machine/firewall_rules.h"
#include "tool.h"

namespace winsim {
namespace {

namespace core = quorvant::core;
using winsim::FirewallRule;

int not_valid(const std::string& what) {
  out("A specified value is not valid: " + what + "\r\n\r\n");
  return 1;
}

// Formats one rule as the block of lines that "show" prints. Empty ports and addresses read "Any",
// and the program line appears only when the rule has a program.
std::string rule_text(const FirewallRule& r) {
  auto line = [](const std::string& label, const std::string& value) {
    // Pads the label so that values start at column 38: "Rule Name:" has 10 characters and gets 28
    // spaces. A label must not be longer than 38, as the unsigned subtraction would wrap to a huge
    // count.
    return label + std::string(38 - label.size(), ' ') + value + "\r\n";
  };
  return "\r\n" + line("Rule Name:", r.name) + "----------------------------------------------------------------------\r\n" +
         line("Enabled:", r.enabled ? "Yes" : "No") + line("Direction:", r.direction == "out" ? "Out" : "In") +
         line("Profiles:", r.profile) + line("LocalPort:", r.local_port.empty() ? "Any" : r.local_port) +
         line("RemoteIP:", r.remote_ip.empty() ? "Any" : r.remote_ip) + line("Protocol:", r.protocol) +
         line("Action:", r.action == "block" ? "Block" : "Allow") + (r.program.empty() ? "" : line("Program:", r.program));
}

}  // namespace

int run_netsh(const Invocation& call) {
  const auto& args = call.args;
  if (args.size() < 5 || !core::iequals_ascii(args[1], "advfirewall") || !core::iequals_ascii(args[2], "firewall") ||
      !core::iequals_ascii(args[4], "rule")) {
    out("The following command was not found: " + call.command_line + ".\r\n");
    return 1;
  }
  std::string verb = core::ascii_lower(args[3]);
  std::map<std::string, std::string> fields;
  for (size_t i = 5; i < args.size(); ++i) {
    // Splits at the first equals sign, so a value may contain more of them: "name=a=b" gives the
    // field name with the value "a=b". An argument without one ends the run before anything is
    // changed.
    size_t eq = args[i].find('=');
    if (eq == std::string::npos) return not_valid(args[i]);
    // Field names are lowered so that the lookups below find them in any case; a field given twice
    // keeps its last value.
    fields[core::ascii_lower(args[i].substr(0, eq))] = args[i].substr(eq + 1);
  }
  if (!fields.contains("name")) return not_valid("name");
  // Showing rules only reads, so it is answered before the elevation check that adding and
  // deleting must pass.
  if (verb == "show") {
    std::string text;
    // The name "all" selects every rule, beside a rule that really has that name.
    for (const auto& r : winsim::firewall_rules())
      if (quorvant::platform::same_name(r.name, fields["name"]) || core::iequals_ascii(fields["name"], "all")) text += rule_text(r);
    if (text.empty()) {
      out("No rules match the specified criteria.\r\n\r\n");
      return 1;
    }
    out(text + "Ok.\r\n\r\n");
    return 0;
  }
  if (verb != "add" && verb != "delete") {
    out("The following command was not found: " + call.command_line + ".\r\n");
    return 1;
  }
  if (!quorvant::platform::process_elevated()) {
    out("The requested operation requires elevation (Run as administrator).\r\n\r\n");
    return 1;
  }
  if (verb == "delete") {
    // One name can stand for several rules; the number removed is reported, and none at all is a
    // failure.
    size_t n = winsim::delete_firewall_rules(fields["name"]);
    if (n == 0) {
      out("No rules match the specified criteria.\r\n\r\n");
      return 1;
    }
    out("\r\nDeleted " + std::to_string(n) + " rule(s).\r\nOk.\r\n\r\n");
    return 0;
  }
  FirewallRule rule;
  rule.name = fields["name"];
  // Direction and action have no default here: a rule without them is refused before it is stored.
  if (!fields.contains("dir") || (fields["dir"] != "in" && fields["dir"] != "out")) return not_valid("dir");
  if (!fields.contains("action") || (fields["action"] != "allow" && fields["action"] != "block")) return not_valid("action");
  rule.direction = fields["dir"];
  rule.action = fields["action"];
  // The optional fields overwrite the rule's initial values only when given.
  if (fields.contains("protocol")) rule.protocol = fields["protocol"];
  if (fields.contains("localport")) rule.local_port = fields["localport"];
  if (fields.contains("remoteip")) rule.remote_ip = fields["remoteip"];
  if (fields.contains("profile")) rule.profile = fields["profile"];
  if (fields.contains("program")) rule.program = fields["program"];
  // Any value other than "no" enables the rule.
  if (fields.contains("enable")) rule.enabled = !core::iequals_ascii(fields["enable"], "no");
  winsim::add_firewall_rule(rule);
  out("Ok.\r\n\r\n");
  return 0;
}

}  // namespace winsim
