/*
 * Runs the four reachability checks side by side and condenses their JSON objects into one
 * verdict. run_net_probe starts a background job per check, then joins them in turn; each job
 * writes into a result slot that its RunningCheck shares. The verdict is computed after all joins
 * and reads the objects leniently, so a failed check counts as a missing capability and does not
 * stop the others.
 */
#include "p2p/net_probe.h"

#include "core/json.h"

#include <memory>
#include <vector>

#include "p2p/nat_probe.h"
#include "platform/clock.h"
#include "shell/background.h"

namespace quorvant::p2p {
namespace {

constexpr const char* CHECK_FAILED = "сбой проверки";

bool is_true(const Json& object, const char* key) {
  return object.is_object() && object.contains(key) && object[key].is_boolean() && object[key].get<bool>();
}

// The pointer leads into `object` and is valid only while that lives unchanged.
const Json* text_at(const Json& object, const char* key) {
  if (!object.is_object() || !object.contains(key) || !object[key].is_string()) return nullptr;
  return &object[key];
}

NatClass nat_from_text(const Json* text) {
  if (!text) return NatClass::unknown;
  for (NatClass nat : {NatClass::none, NatClass::easy, NatClass::hard, NatClass::udp_blocked}) {
    if (nat_class_text(nat) == text->get<std::string>()) return nat;
  }
  return NatClass::unknown;
}

Json verdict(const Json& ipv4, const Json& ipv6, const Json& upnp, const Json& dht) {
  NatClass nat = nat_from_text(text_at(ipv4, "nat"));
  bool usable = true;
  bool double_nat = false;
  const Json* external = text_at(upnp, "external");
  const Json* seen_public = text_at(ipv4, "public");
  if (is_true(upnp, "external_shared")) {
    usable = false;
    double_nat = true;
  } else if (external && seen_public) {
    // A gateway address that differs from the one STUN saw means a further NAT lies beyond the
    // gateway, so a mapping there does not open the way in. If either address is missing, the
    // mapping is taken as usable.
    usable = *external == *seen_public;
    double_nat = !usable;
  }
  bool mapped = upnp.is_object() && upnp.contains("mapping") && is_true(upnp["mapping"], "ok");
  bool upnp_ok = usable && mapped;
  bool ipv6_ok = is_true(ipv6, "ok");
  return Json{{"dht", is_true(dht, "ok")},
              {"double_nat", double_nat},
              {"ipv6", ipv6_ok},
              {"reach", reach_kind_text(reach_kind(nat, upnp_ok, ipv6_ok))},
              {"upnp", upnp_ok}};
}

// A check on a named thread of its own; whatever escapes it becomes the failure object.
struct RunningCheck {
  // Preset to the failure, so a job that never starts still leaves a valid object to read.
  std::shared_ptr<Json> result = std::make_shared<Json>(Json{{"error", CHECK_FAILED}});
  std::optional<shell::JobId> job;
};

RunningCheck start_check(const char* name, const ProbeCheck& check) {
  RunningCheck running;
  try {
    running.job = shell::start_background(name, [check, slot = running.result](std::stop_token) {
      try {
        *slot = check();
      } catch (...) {
        *slot = Json{{"error", CHECK_FAILED}};
      }
    });
  } catch (const std::exception&) {
    // no thread: the check stays failed
  }
  return running;
}

Json finish_check(const RunningCheck& running) {
  // The slot has no lock: joining the job first is what makes reading it sound.
  if (running.job) shell::wait_background(*running.job);
  return *running.result;
}

}  // namespace

Json opt_string_to_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

ProbeChecks net_probe_checks(const NetSettings& settings) {
  // Each check captures its own copy of the settings, so the jobs do not depend on the caller's
  // object.
  return {[settings] { return probe_ipv4(settings); }, [settings] { return probe_ipv6(settings); },
          [settings] { return probe_upnp(settings); }, [settings] { return probe_dht(settings); }};
}

Json run_net_probe(const ProbeChecks& checks) {
  auto start = platform::monotonic_now();
  std::vector<RunningCheck> running;
  // All four start before the first wait, so the elapsed time follows the slowest check, not the
  // sum.
  running.push_back(start_check("net-probe-ipv4", checks.ipv4));
  running.push_back(start_check("net-probe-ipv6", checks.ipv6));
  running.push_back(start_check("net-probe-upnp", checks.upnp));
  running.push_back(start_check("net-probe-dht", checks.dht));
  Json ipv4 = finish_check(running[0]);
  Json ipv6 = finish_check(running[1]);
  Json upnp = finish_check(running[2]);
  Json dht = finish_check(running[3]);
  Json result{{"dht", dht}, {"ipv4", ipv4}, {"ipv6", ipv6}, {"upnp", upnp}, {"verdict", verdict(ipv4, ipv6, upnp, dht)}};
  result["elapsed_ms"] = platform::ms_since(start);
  return core::with_sorted_keys(result);
}

Json net_probe() { return run_net_probe(net_probe_checks(net_settings())); }

}  // namespace quorvant::p2p
