/*
 * Decides checks by comparing them with the live registry or with the snapshot, then folds the
 * answers into one status per tweak. evaluate_tweaks opens the registry view and hands each
 * tweak's checks to aggregate_checks, which sends them one by one to the overload for their kind.
 * What a failed lookup means depends on the kind, so each overload settles that itself. The
 * snapshot is only read, which lets the chunks of evaluate_statuses_parallel share one.
 */
#include "tweaks/check_evaluator.h"

#include "platform/registry.h"
#include "tweaks/registry_root.h"
#include "tweaks/unicode_lower.h"
#include "tweaks/value_match.h"

namespace quorvant::tweaks {
namespace {

using platform::RegError;

CheckState from_bool(bool applied) { return applied ? CheckState::Applied : CheckState::NotApplied; }

// A value read as the evaluator sees it: a type code above REG_QWORD counts as a failed read.
std::expected<platform::RegValue, RegError> read_value(const platform::RegKey& key, std::string_view name) {
  auto value = key.value(name);
  if (value && value->type > REG_QWORD_TYPE) return std::unexpected(RegError::store_failed);
  return value;
}

// Never answers CannotTell: an unknown root, a missing key and an unreadable value all count as
// not applied, because the wanted data was not found there.
CheckState evaluate(const Check::Set& c, const SystemState&) {
  auto key = parse_root_key(c.h, c.k);
  if (!key) return CheckState::NotApplied;
  auto value = read_value(*key, c.v);
  if (!value) return CheckState::NotApplied;
  return from_bool(value_matches(c.t, value->type, value->data, c.d));
}

// Only a key or value that is really missing counts as deleted: a key we may not read, a value
// of a type we cannot read, or a root name outside the table cannot tell.
CheckState evaluate(const Check::Delv& c, const SystemState&) {
  auto key = open_root_key(c.h, c.k);
  // A missing key cannot hold the value, so it counts as deleted along with it.
  if (!key) return key.error() == RegError::not_found ? CheckState::Applied : CheckState::CannotTell;
  auto value = key->value(c.v);
  if (value) return value->type > REG_QWORD_TYPE ? CheckState::CannotTell : CheckState::NotApplied;
  return value.error() == RegError::not_found ? CheckState::Applied : CheckState::CannotTell;
}

CheckState evaluate(const Check::Delk& c, const SystemState&) {
  auto key = open_root_key(c.h, c.k);
  if (key) return CheckState::NotApplied;
  return key.error() == RegError::not_found ? CheckState::Applied : CheckState::CannotTell;
}

CheckState evaluate(const Check::Svc& c, const SystemState&) {
  // The start type is read from the service's registry key, so a service that does not exist ends
  // in CannotTell, not in NotApplied.
  auto key = parse_root_key("HKLM", "SYSTEM\\CurrentControlSet\\Services\\" + c.name);
  if (!key) return CheckState::CannotTell;
  auto value = key->value("Start");
  if (!value || value->data.size() != 4) return CheckState::CannotTell;
  // Puts the four bytes together by the stored type: 02 00 00 00 as REG_DWORD and 00 00 00 02 as
  // big-endian both give 2. The highest byte is made unsigned before its shift by 24, since a
  // plain byte would be promoted to a signed int.
  const auto* b = reinterpret_cast<const unsigned char*>(value->data.data());
  std::uint32_t start;
  if (value->type == REG_DWORD_TYPE)
    start = b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t{b[3]} << 24);
  else if (value->type == REG_DWORD_BIG_ENDIAN_TYPE)
    start = b[3] | (b[2] << 8) | (b[1] << 16) | (std::uint32_t{b[0]} << 24);
  else
    return CheckState::CannotTell;
  return from_bool(start == c.start);
}

CheckState evaluate(const Check::Task& c, const SystemState& s) {
  if (!s.tasks) return CheckState::CannotTell;
  // The path is lowercased before the lookup, so the snapshot's keys must be lowercase for a task
  // to be found. A task that is not listed cannot be judged, even when the check wants it
  // disabled.
  auto it = s.tasks->find(unicode_lower(c.path));
  if (it == s.tasks->end()) return CheckState::CannotTell;
  return from_bool(it->second == c.enabled);
}

CheckState evaluate(const Check::Appx& c, const SystemState& s) {
  if (!s.appx) return CheckState::CannotTell;
  bool installed = false;
  // One installed name is enough. With none installed, or an empty list, `installed` stays false,
  // and a check with present = false is applied.
  for (const auto& name : c.names) installed = installed || s.appx->contains(unicode_lower(name));
  return from_bool(installed == c.present);
}

CheckState evaluate(const Check::Feature& c, const SystemState& s) {
  if (!s.features) return CheckState::CannotTell;
  bool listed = false, all_match = true;
  for (const auto& name : c.names) {
    CheckState state = feature_state(*s.features, name);
    // Features the system does not list are passed over. With names A and B, enabled = false, A
    // listed as off and B not listed, the check is applied; with neither listed it cannot be
    // decided.
    if (state == CheckState::CannotTell) continue;
    listed = true;
    // == binds tighter than &&, so the feature's state is compared with `enabled` first and the
    // result then joins all_match.
    all_match = all_match && (state == CheckState::Applied) == c.enabled;
  }
  if (!listed) return CheckState::CannotTell;
  return from_bool(all_match);
}

CheckState evaluate(const Check::Cap& c, const SystemState& s) {
  if (!s.capabilities || s.capabilities->empty()) return CheckState::CannotTell;
  bool selected = false, installed = false;
  for (const auto& [name, is_installed] : *s.capabilities) {
    bool matches = false;
    for (const auto& pattern : c.like) matches = matches || capability_matches(name, pattern);
    if (!matches) continue;
    selected = true;
    installed = installed || is_installed;
  }
  // No match at all is kept apart from a match that is not installed: the first cannot tell, the
  // second satisfies present = false.
  if (!selected) return CheckState::CannotTell;
  return from_bool(installed == c.present);
}

}  // namespace

CheckState feature_state(const std::unordered_map<std::string, bool>& features, std::string_view name) {
  auto it = features.find(unicode_lower(name));
  if (it == features.end()) return CheckState::CannotTell;
  return from_bool(it->second);
}

// The overload is picked by the alternative's type at compile time, so a new kind of check does
// not build until it has its own evaluate.
CheckState evaluate_check(const Check& check, const SystemState& snapshot) {
  return std::visit([&](const auto& c) { return evaluate(c, snapshot); }, check.kind);
}

// Applied, NotApplied and CannotTell together give Partial; Applied and CannotTell give On, as the
// undecided check has no vote. A tweak without checks is Unknown.
TweakStatus aggregate_checks(const std::vector<Check>& checks, const SystemState& snapshot) {
  bool any_applied = false, any_not = false;
  for (const Check& check : checks) {
    CheckState state = evaluate_check(check, snapshot);
    any_applied = any_applied || state == CheckState::Applied;
    any_not = any_not || state == CheckState::NotApplied;
  }
  if (!any_applied && !any_not) return TweakStatus::Unknown;
  if (any_not) return any_applied ? TweakStatus::Partial : TweakStatus::Off;
  return TweakStatus::On;
}

std::vector<std::pair<std::string, TweakStatus>> evaluate_tweaks(std::span<const Tweak> tweaks,
                                                                 const SystemState& snapshot) {
  std::vector<std::pair<std::string, TweakStatus>> out;
  out.reserve(tweaks.size());
  // `out` is filled inside the callback, so the registry reads of all these tweaks happen while
  // the view is held. Equal ids are kept as separate entries; callers that build a map let the
  // later one win.
  platform::reg_read_view([&] {
    for (const Tweak& t : tweaks) out.emplace_back(t.id, aggregate_checks(t.checks, snapshot));
  });
  return out;
}

}  // namespace quorvant::tweaks
