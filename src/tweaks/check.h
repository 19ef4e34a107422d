// A check: one verifiable condition on the machine that tells whether a tweak is applied. In JSON
// one object whose "op" (anywhere in it) names the kind and whose other members are its fields.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"
#include "core/json_document.h"

namespace quorvant::tweaks {

struct Check {
  // A registry value must hold data "d" of type "t" ("sz", "expand_sz", "dword", "qword", "binary",
  // "multi_sz"; any other type never holds). "v" empty names the key's default value.
  struct Set {
    std::string h, k, v, t;
    Json d;
  };
  // A registry value must not exist.
  struct Delv {
    std::string h, k, v;
  };
  // A registry key must not exist.
  struct Delk {
    std::string h, k;
  };
  // A service's start type (2 automatic, 3 manual, 4 disabled).
  struct Svc {
    std::string name;
    std::uint32_t start;
  };
  // A scheduled task's enabled state; "path" is the folder path and the task name.
  struct Task {
    std::string path;
    bool enabled;
  };
  // Whether an app package with any of these names is installed.
  struct Appx {
    std::vector<std::string> names;
    bool present;
  };
  // The state of every listed optional feature that exists.
  struct Feature {
    std::vector<std::string> names;
    bool enabled;
  };
  // Whether a capability matching one of the patterns ('*' any run) is installed.
  struct Cap {
    std::vector<std::string> like;
    bool present;
  };

  std::variant<Set, Delv, Delk, Svc, Task, Appx, Feature, Cap> kind;
};

// The "op" tag of a check: "set", "delv", "delk", "svc", "task", "appx", "feature" or "cap".
std::string_view check_op(const Check& check);

// Decodes one element of a tweak's "checks". Every member is required, members of other kinds are
// dropped, a repeated member is an error; messages name "internally tagged enum Check" or
// "struct variant Check::<Kind>" and the place.
std::expected<Check, std::string> read_check(const core::JsonDocument& doc, const core::JsonNode& node);

// The JSON form: "op" first, then the members in declaration order, "d" unchanged.
Json check_to_json(const Check& check);

}  // namespace quorvant::tweaks
