/*
 * Builds netsh command lines that delete and add inbound rules by name, runs them and reads the
 * exit code. Each change deletes first and adds second, since netsh adds another rule of the same
 * name instead of replacing the one it has. A refusal by netsh is an error for the host's allow
 * rules alone; for the other calls the outcome is dropped, as a delete that finds no rule also
 * exits non-zero.
 */
#include "platform/maintenance_firewall.h"

#include <string_view>
#include <vector>

#include "core/command_line.h"
#include "core/text.h"
#include "core/try.h"
#include "platform/env.h"
#include "platform/machine_lock.h"
#include "platform/process.h"

namespace quorvant::platform {
namespace {

// exit_code stays 0 when netsh never ran, so start_error has to be looked at before it.
struct NetshOutcome {
  std::optional<std::string> start_error;  // netsh did not run
  int exit_code = 0;
  std::string out;
};

NetshOutcome run_netsh(const std::vector<std::string>& items) {
  std::vector<std::string> argv{"netsh.exe"};
  argv.insert(argv.end(), items.begin(), items.end());
  auto line = core::build_command_line(argv);
  if (!line) return {line.error(), 0, {}};
  auto done = run_captured({"netsh.exe", *line, {}});
  if (!done) return {done.error(), 0, {}};
  return {std::nullopt, done->exit_code, done->out};
}

std::vector<std::string> rule_items(std::string_view verb, std::string_view name) {
  return {"advfirewall", "firewall", std::string(verb), "rule", "name=" + std::string(name)};
}

std::vector<std::string> add_items(std::string_view name, std::vector<std::string> rest) {
  auto items = rule_items("add", name);
  items.insert(items.end(), rest.begin(), rest.end());
  return items;
}

// An allow rule that must take. Error: the start failure or netsh's own words when it refuses.
std::expected<void, std::string> add_required(const std::vector<std::string>& items) {
  NetshOutcome outcome = run_netsh(items);
  if (outcome.start_error) return std::unexpected(*outcome.start_error);
  if (outcome.exit_code != 0) return std::unexpected(core::trim_unicode(core::decode_utf8_lossy(outcome.out)));
  return {};
}

}  // namespace

std::expected<void, std::string> firewall_rules(const HostFirewallRules& rules) {
  (void)run_netsh(rule_items("delete", HOST_FIREWALL_RULE));
  // The delete has already run: an error here leaves nothing added in its place, and a UDP rule
  // refused further down leaves the TCP rules just added standing.
  std::string program = "program=" + TRY(current_exe_path());
  if (rules.tcp) {
    TRY(add_required(add_items(HOST_FIREWALL_RULE,
                               {"dir=in", "action=allow", "protocol=TCP", "localport=" + std::to_string(rules.port),
                                "remoteip=localsubnet", "profile=private,domain", program})));
    (void)run_netsh(add_items(HOST_FIREWALL_RULE, {"dir=in", "action=block", "protocol=TCP", "profile=public", program}));
  }
  if (rules.udp)
    TRY(add_required(add_items(HOST_FIREWALL_RULE, {"dir=in", "action=allow", "protocol=UDP", "profile=any", program})));
  return {};
}

void remove_left_host_rules() {
  // Kept in a variable so that the lock lives until the function returns; a copy turning
  // maintenance on cannot take it between the check and the delete.
  auto claim = MachineLock::try_acquire(HOST_RULES_LOCK);
  if (!claim || !*claim) return;  // a running copy's mode owns them, or whose they are is unknown
  (void)firewall_rules({});
}

void ensure_helper_firewall_rule(bool add, bool elevated) {
  if (!elevated) return;
  (void)run_netsh(rule_items("delete", HELPER_FIREWALL_RULE));
  if (!add) return;
  auto exe = current_exe_path();
  if (!exe) return;
  (void)run_netsh(add_items(HELPER_FIREWALL_RULE, {"dir=in", "action=allow", "protocol=UDP", "profile=any", "program=" + *exe}));
}

}  // namespace quorvant::platform
