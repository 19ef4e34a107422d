/*
 * Keeps firewall rules as a JSON list and changes them only inside document updates. to_json and
 * from_json translate between the list's entries and FirewallRule, so a field added to one needs
 * the same key in the other. Nothing is cached, so each call works on the stored list.
 */
#include "machine/firewall_rules.h"

#include "core/text.h"
#include "platform/winsim/machine_document.h"
#include "platform/name_fold.h"

namespace winsim {

using namespace quorvant::platform;
using quorvant::Json;
namespace core = quorvant::core;

namespace {

constexpr std::string_view DOCUMENT = "firewall.json";

Json initial() { return Json{{"rules", Json::array()}}; }

Json to_json(const FirewallRule& r) {
  return Json{{"name", r.name},         {"direction", r.direction}, {"action", r.action},
              {"protocol", r.protocol}, {"localPort", r.local_port}, {"remoteIp", r.remote_ip},
              {"profile", r.profile},   {"program", r.program},      {"enabled", r.enabled}};
}

// The defaults equal those of FirewallRule, so an entry with only a name reads as an enabled
// inbound allow rule. They stand in for missing keys, not for values of another type.
FirewallRule from_json(const Json& j) {
  FirewallRule r;
  r.name = j.value("name", "");
  r.direction = j.value("direction", "in");
  r.action = j.value("action", "allow");
  r.protocol = j.value("protocol", "any");
  r.local_port = j.value("localPort", "");
  r.remote_ip = j.value("remoteIp", "");
  r.profile = j.value("profile", "any");
  r.program = j.value("program", "");
  r.enabled = j.value("enabled", true);
  return r;
}

}  // namespace

std::vector<FirewallRule> firewall_rules() {
  std::vector<FirewallRule> out;
  Json doc = read_machine_document(DOCUMENT, initial);
  if (doc.contains("rules") && doc["rules"].is_array())
    for (const auto& r : doc["rules"])
      if (r.is_object()) out.push_back(from_json(r));
  return out;
}

// Names need not be unique: a second rule of the same name is added beside the first.
void add_firewall_rule(const FirewallRule& rule) {
  (void)update_machine_document(DOCUMENT, initial, [&](Json& doc) {
    if (!doc["rules"].is_array()) doc["rules"] = Json::array();
    doc["rules"].push_back(to_json(rule));
  });
}

// With rules "Web", "web" and "Db", deleting "WEB" returns 2 and leaves "Db".
size_t delete_firewall_rules(std::string_view name) {
  size_t removed = 0;
  (void)update_machine_document(DOCUMENT, initial, [&](Json& doc) {
    if (!doc["rules"].is_array()) return;
    // Survivors are copied to a new list in their old order, entries that are no objects included.
    Json kept = Json::array();
    for (const auto& r : doc["rules"]) {
      if (r.is_object() && quorvant::platform::same_name(r.value("name", ""), name))
        ++removed;
      else
        kept.push_back(r);
    }
    doc["rules"] = kept;
  });
  return removed;
}

}  // namespace winsim
