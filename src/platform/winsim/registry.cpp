// The registry API over the stand-in's store. Every root is mapped to places in the two physical
// hives: HKCU is HKU\<current user>, HKCC is the current hardware profile under HKLM, and HKCR is
// the user's Software\Classes laid over HKLM's SOFTWARE\Classes (reads look in both, the user's
// first; changes go where the key already is, else to HKLM).
#include <algorithm>
#include <optional>

#include "core/text.h"
#include "core/try.h"
#include "platform/machine.h"
#include "platform/name_fold.h"
#include "platform/registry.h"
#include "platform/winsim/registry_store.h"

namespace quorvant::platform {
namespace {

using Parts = std::vector<std::string>;

// One place of a root's path in a physical hive.
struct Place {
  // True for the tree under HKLM, false for the one under HKU.
  bool machine_hive;
  Parts parts;
};

// Cuts a path into key names. Trailing backslashes are dropped, so an empty path or a lone
// backslash gives no parts and means the root itself. A leading or doubled backslash leaves an
// empty part and fails with invalid_name, as does a part that is not valid UTF-8.
std::expected<Parts, RegError> split_path(std::string_view path) {
  Parts parts;
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  if (path.empty()) return parts;
  size_t start = 0;
  for (;;) {
    size_t sep = path.find('\\', start);
    std::string_view part = path.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
    if (part.empty() || !core::is_valid_utf8(part)) return std::unexpected(RegError::invalid_name);
    parts.emplace_back(part);
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  return parts;
}

Parts joined(std::initializer_list<std::string_view> head, const Parts& tail) {
  Parts out(head.begin(), head.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// A 32-bit program sees HKLM\SOFTWARE through SOFTWARE\WOW6432Node.
Parts redirect_32(Parts parts) {
  // Names are compared folded, so case does not matter. SOFTWARE\Classes becomes
  // SOFTWARE\WOW6432Node\Classes, and SOFTWARE alone becomes SOFTWARE\WOW6432Node. A path that
  // names the node already stays as it is, which keeps it from being inserted twice.
  if (!parts.empty() && fold_name(parts[0]) == "SOFTWARE" &&
      (parts.size() < 2 || fold_name(parts[1]) != "WOW6432NODE"))
    parts.insert(parts.begin() + 1, "WOW6432Node");
  return parts;
}

// Lists the physical places of a key in lookup order. Callers rely on that order: reads and edits
// prefer the first place, and reg_create takes the last for a new key. The view matters only for
// HKLM; the other roots ignore it.
std::vector<Place> places(const RegTree& tree, RegRoot root, const Parts& parts, RegView view) {
  switch (root) {
    case RegRoot::local_machine:
      return {{true, view == RegView::bits32 ? redirect_32(parts) : parts}};
    case RegRoot::current_user:
      return {{false, joined({tree.current_user}, parts)}};
    case RegRoot::users:
      return {{false, parts}};
    case RegRoot::current_config:
      return {{true, joined({"SYSTEM", "CurrentControlSet", "Hardware Profiles", "Current"}, parts)}};
    case RegRoot::classes_root:
      return {{false, joined({tree.current_user, "Software", "Classes"}, parts)},
              {true, joined({"SOFTWARE", "Classes"}, parts)}};
  }
  return {};
}

const RegNode& hive(const RegTree& tree, const Place& place) { return place.machine_hive ? tree.machine : tree.users; }
RegNode& hive(RegTree& tree, const Place& place) { return place.machine_hive ? tree.machine : tree.users; }

// The node at `place`, or why it cannot be reached: a denied key hides everything below it.
std::expected<const RegNode*, RegError> walk(const RegTree& tree, const Place& place) {
  const RegNode* node = &hive(tree, place);
  for (const auto& part : place.parts) {
    // The mark is tested before going down and once more on the key itself after the loop, so a
    // denied key gives access_denied even for a child that does not exist. Administrator rights
    // make no difference here.
    if (node->deny_read) return std::unexpected(RegError::access_denied);
    node = node->child(fold_name(part));
    if (!node) return std::unexpected(RegError::not_found);
  }
  if (node->deny_read) return std::unexpected(RegError::access_denied);
  return node;
}

// Does not look at deny_read. Callers that must respect it check the same place with walk first;
// reg_set_deny_read needs it this way to reach a key that is already denied.
RegNode* walk_mutable(RegTree& tree, const Place& place) {
  RegNode* node = &hive(tree, place);
  for (const auto& part : place.parts) {
    node = node->child(fold_name(part));
    if (!node) return nullptr;
  }
  return node;
}

// Writing needs administrator rights everywhere but in the current user's own hive.
bool may_write(const RegTree& tree, const Place& place) {
  // The first part of a place in the users hive is a SID, so HKU with the current user's SID
  // counts as the own hive just as HKCU does, and so does the user's half of HKCR.
  if (!place.machine_hive && !place.parts.empty() && same_name(place.parts[0], tree.current_user)) return true;
  return process_elevated();
}

// The nodes of every place where the key exists, in lookup order; or the first reason none does.
std::expected<std::vector<const RegNode*>, RegError> found_nodes(const RegTree& tree, const std::vector<Place>& at) {
  std::vector<const RegNode*> nodes;
  std::optional<RegError> why;
  for (const auto& place : at) {
    auto node = walk(tree, place);
    if (node) {
      nodes.push_back(*node);
    } else if (!why || node.error() == RegError::access_denied) {
      // A denied place outweighs a missing one: if the user's half of HKCR lacks the key and the
      // HKLM half refuses it, the answer is access_denied. Once any place has the key, these
      // reasons are dropped.
      why = node.error();
    }
  }
  if (nodes.empty()) return std::unexpected(why.value_or(RegError::not_found));
  return nodes;
}

// The place a change of an existing key goes to: the first where it exists.
std::expected<Place, RegError> existing_place(const RegTree& tree, const std::vector<Place>& at) {
  std::optional<RegError> why;
  for (const auto& place : at) {
    auto node = walk(tree, place);
    if (node) return place;
    if (!why || node.error() == RegError::access_denied) why = node.error();
  }
  return std::unexpected(why.value_or(RegError::not_found));
}

// Keeps the tree alive together with the places, because node pointers taken from it stay in use
// until the caller has copied its result.
struct Resolved {
  std::shared_ptr<const RegTree> tree;
  std::vector<Place> at;
};

std::expected<Resolved, RegError> resolve(RegRoot root, std::string_view path, RegView view) {
  const auto parts = TRY(split_path(path));
  auto tree = TRY(registry_current());
  auto at = places(*tree, root, parts, view);
  return Resolved{std::move(tree), std::move(at)};
}

// Runs `edit` on the node of the key (`root`, `path`) in the place where it exists now.
std::expected<void, RegError> edit_key(RegRoot root, const std::string& path, RegView view,
                                       const std::function<std::expected<void, RegError>(RegNode&)>& edit) {
  return registry_change([&](RegTree& tree) -> std::expected<void, RegError> {
    const auto parts = TRY(split_path(path));
    // The place is looked up inside the change, on the tree being edited, so a key deleted since
    // it was opened gives not_found. The walk below cannot return null, as existing_place has just
    // reached the same node.
    const Place place = TRY(existing_place(tree, places(tree, root, parts, view)));
    if (!may_write(tree, place)) return std::unexpected(RegError::access_denied);
    return edit(*walk_mutable(tree, place));
  });
}

}  // namespace

std::expected<RegKey, RegError> reg_open(RegRoot root, std::string_view path, RegAccess access, RegView view) {
  const Resolved resolved = TRY(resolve(root, path, view));
  // An open key stores its root and path, not a node, so later calls resolve them again. This
  // lookup only proves that the key exists now and, for read_write, that it may be changed.
  const Place place = TRY(existing_place(*resolved.tree, resolved.at));
  if (access == RegAccess::read_write && !may_write(*resolved.tree, place))
    return std::unexpected(RegError::access_denied);
  std::string trimmed(path);
  while (!trimmed.empty() && trimmed.back() == '\\') trimmed.pop_back();
  return RegKey(root, std::move(trimmed), access, view);
}

std::expected<RegKey, RegError> reg_create(RegRoot root, std::string_view path, RegView view) {
  auto created = registry_change([&](RegTree& tree) -> std::expected<void, RegError> {
    const auto parts = TRY(split_path(path));
    auto at = places(tree, root, parts, view);
    auto place = existing_place(tree, at);
    // Only a missing key is created. A denied one ends the call, since what lies behind it is
    // unknown.
    if (!place && place.error() == RegError::access_denied) return std::unexpected(RegError::access_denied);
    Place target = place ? *place : at.back();  // a new HKCR key goes to HKLM
    if (!may_write(tree, target)) return std::unexpected(RegError::access_denied);
    RegNode* node = &hive(tree, target);
    // Existing levels are reused and missing ones made, so for a key that exists the loop changes
    // nothing and the call ends as a plain open for writing.
    for (const auto& part : target.parts) {
      if (node->deny_read) return std::unexpected(RegError::access_denied);
      node = &node->child_or_create(part);
    }
    return {};
  });
  TRY(created);
  return reg_open(root, path, RegAccess::read_write, view);
}

std::expected<void, RegError> reg_delete_tree(RegRoot root, std::string_view path, RegView view) {
  return registry_change([&](RegTree& tree) -> std::expected<void, RegError> {
    const auto parts = TRY(split_path(path));
    // A root itself cannot be deleted. This also ensures that each place has a last part to cut
    // off further down.
    if (parts.empty()) return std::unexpected(RegError::access_denied);
    auto at = places(tree, root, parts, view);
    TRY(found_nodes(tree, at));
    // Rights are checked for each place before anything is removed. An HKCR key found in both
    // hives is deleted from both or, without administrator rights, from neither.
    for (const auto& place : at) {
      if (!walk(tree, place)) continue;
      if (!may_write(tree, place)) return std::unexpected(RegError::access_denied);
    }
    for (const auto& place : at) {
      if (!walk(tree, place)) continue;
      Place parent{place.machine_hive, Parts(place.parts.begin(), place.parts.end() - 1)};
      walk_mutable(tree, parent)->remove_child(fold_name(place.parts.back()));
    }
    return {};
  });
}

std::expected<void, RegError> reg_batch(const std::function<void()>& body) { return registry_batch(body); }

void reg_read_view(const std::function<void()>& body) { registry_read_view(body); }

std::expected<void, RegError> reg_set_deny_read(RegRoot root, std::string_view path, bool deny, RegView view) {
  return registry_change([&](RegTree& tree) -> std::expected<void, RegError> {
    const auto parts = TRY(split_path(path));
    for (const auto& place : places(tree, root, parts, view)) {
      // No write rights are checked, and only the first place that has the key is marked. A hive
      // root is passed over.
      if (RegNode* node = walk_mutable(tree, place); node && !place.parts.empty()) {
        node->deny_read = deny;
        return {};
      }
    }
    return std::unexpected(RegError::not_found);
  });
}

std::expected<RegValue, RegError> RegKey::value(std::string_view name) const {
  const Resolved resolved = TRY(resolve(root_, path_, view_));
  const auto nodes = TRY(found_nodes(*resolved.tree, resolved.at));
  std::string folded = fold_name(name);
  // The user's node comes first, so its value hides one of the same name in HKLM.
  for (const RegNode* node : nodes)
    if (const RegStoredValue* v = node->find_value(folded)) return v->value;
  return std::unexpected(RegError::not_found);
}

std::expected<std::vector<RegNamedValue>, RegError> RegKey::values() const {
  const Resolved resolved = TRY(resolve(root_, path_, view_));
  const auto nodes = TRY(found_nodes(*resolved.tree, resolved.at));
  std::vector<RegNamedValue> out;
  std::vector<std::string> seen;
  for (const RegNode* node : nodes) {
    for (const auto& v : node->values) {
      // Names are compared folded, and the first place wins with its spelling and its data.
      if (std::find(seen.begin(), seen.end(), v.folded) != seen.end()) continue;
      seen.push_back(v.folded);
      out.push_back({v.name, v.value});
    }
  }
  return out;
}

std::expected<std::vector<std::string>, RegError> RegKey::subkeys() const {
  const Resolved resolved = TRY(resolve(root_, path_, view_));
  const auto nodes = TRY(found_nodes(*resolved.tree, resolved.at));
  std::vector<std::string> names;
  // One place needs no merging and keeps the stored order. With two, a subkey in both is listed
  // once, with the spelling of the first, and the result is sorted by folded name.
  if (nodes.size() == 1) {
    for (const auto& sub : nodes.front()->subkeys) names.push_back(sub.name);
    return names;
  }
  std::vector<const RegNode*> all;
  for (const RegNode* node : nodes)
    for (const auto& sub : node->subkeys)
      if (std::none_of(all.begin(), all.end(), [&](const RegNode* s) { return s->folded == sub.folded; }))
        all.push_back(&sub);
  std::stable_sort(all.begin(), all.end(), [](const RegNode* a, const RegNode* b) { return a->folded < b->folded; });
  for (const RegNode* n : all) names.push_back(n->name);
  return names;
}

std::expected<void, RegError> RegKey::set_value(std::string_view name, const RegValue& value) {
  // A key opened for reading refuses changes even to an administrator; edit_key then checks the
  // rights to the place as well.
  if (access_ != RegAccess::read_write) return std::unexpected(RegError::access_denied);
  if (!core::is_valid_utf8(name)) return std::unexpected(RegError::invalid_name);
  return edit_key(root_, path_, view_, [&](RegNode& node) -> std::expected<void, RegError> {
    node.set_value(name, value);
    return {};
  });
}

std::expected<void, RegError> RegKey::delete_value(std::string_view name) {
  if (access_ != RegAccess::read_write) return std::unexpected(RegError::access_denied);
  return edit_key(root_, path_, view_, [&](RegNode& node) -> std::expected<void, RegError> {
    // Deleting a value that is not there is reported as not_found, not taken as done.
    if (!node.remove_value(fold_name(name))) return std::unexpected(RegError::not_found);
    return {};
  });
}

}  // namespace quorvant::platform
