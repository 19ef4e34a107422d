// The param() block of an engine or fixture script, read in the house style of the engine
// scripts' folder, and PowerShell's parameter binding against it.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace winsim {

enum class ParamType { string, int32, int64, switch_ };

struct ParamDecl {
  std::string name;  // as declared
  ParamType type = ParamType::string;
  bool mandatory = false;
  std::vector<std::string> valid_set;  // empty: any value
  std::optional<std::string> default_value;
};

// Reads the param() block of `text` (a .ps1 file, BOM allowed). No block: no parameters.
// Error: "line N: <why>" for a line outside the house style.
std::expected<std::vector<ParamDecl>, std::string> read_param_block(std::string_view text);

// One "-Name [value]" of the command text. `value` is what the script receives (an $env: value
// already looked up); `shown` is what the invocation log records (the expression, for $env:).
struct GivenParam {
  std::string name;
  std::optional<std::string> value;
  std::string shown;
};

// A bound parameter: a switch binds "True".
struct BoundParam {
  std::string value;
  std::string shown;
  bool is_switch = false;
};
// Keyed by the declared name.
using BoundParams = std::map<std::string, BoundParam>;

// Binds `given` against `decls` as PowerShell does (names ignoring case, ValidateSet ignoring
// case, integers checked, mandatory ones required; defaults filled in). Error: the first line of
// PowerShell's message for the first problem.
std::expected<BoundParams, std::string> bind_params(const std::vector<ParamDecl>& decls,
                                                    const std::vector<GivenParam>& given);

}  // namespace winsim
