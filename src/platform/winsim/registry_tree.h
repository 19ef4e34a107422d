// The stand-in registry's in-memory tree and its file form (registry.json in the machine root).
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace quorvant::platform {

struct RegStoredValue {
  std::string folded;  // fold_name(name), what lookups compare
  std::string name;
  RegValue value;
};

struct RegNode {
  std::string name;
  std::string folded;
  bool deny_read = false;
  std::vector<RegStoredValue> values;  // in creation order
  std::vector<RegNode> subkeys;        // sorted by `folded`

  const RegNode* child(std::string_view folded_name) const;
  RegNode* child(std::string_view folded_name);
  // The child named `name` (any case), created when missing; an existing child keeps its case.
  RegNode& child_or_create(std::string_view name);
  bool remove_child(std::string_view folded_name);

  const RegStoredValue* find_value(std::string_view folded_name) const;
  void set_value(std::string_view name, const RegValue& value);  // keeps the place and case of an existing one
  bool remove_value(std::string_view folded_name);
};

// The two physical hives; every root is a view of one of them.
struct RegTree {
  RegNode machine;           // HKEY_LOCAL_MACHINE
  RegNode users;             // HKEY_USERS
  std::string current_user;  // security identifier of the user whose hive HKEY_CURRENT_USER is
};

// registry.json: {"format": 1, "currentUser": sid, "HKEY_LOCAL_MACHINE": node, "HKEY_USERS": node}, where a node is
// {"denyRead": true?, "values": [...], "keys": {"Name": node, ...}} and a value is
// {"name", "type", and one of "sz" (text), "dword" (number), "multi" (texts), "hex" (raw bytes)}.
// The friendly forms are written only when they give back the exact bytes.
std::string registry_to_text(const RegTree& tree);
std::expected<RegTree, std::string> registry_from_text(std::string_view text);

// A plausible Windows 11 Pro 23H2 machine with one user.
RegTree default_registry();

}  // namespace quorvant::platform
