/*
 * Reads a script's param() block into declarations and binds a command's given parameters against
 * them, with error texts in PowerShell's wording. read_param_block goes line by line and collects
 * attributes in a pending declaration until the line that names the parameter takes them over.
 * bind_params then looks up the given names, checks the values against type and set, and fills in
 * defaults. Both stop at the first problem, except that missing mandatory parameters are gathered
 * into one message. The block must follow a narrow layout, and a line outside it is an error, not
 * something to skip.
 */
#include "engine_params.h"

#include <charconv>
#include <cstdint>

#include "core/text.h"
#include "powershell_text.h"

namespace winsim {
namespace {

using quorvant::core::iequals_ascii;

// Carriage returns go too, so scripts with CRLF line ends compare equal to the fixed texts below.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals_ascii(s.substr(0, prefix.size()), prefix);
}

// 'a', 'b', 'c' -> the texts; nothing when the list is not in that form.
std::optional<std::vector<std::string>> read_quoted_list(std::string_view s) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (;;) {
    auto item = read_single_quoted(s, pos);
    if (!item) return std::nullopt;
    out.push_back(*item);
    while (pos < s.size() && s[pos] == ' ') ++pos;
    if (pos == s.size()) return out;
    if (s[pos] != ',') return std::nullopt;
    ++pos;
    while (pos < s.size() && s[pos] == ' ') ++pos;
  }
}

bool is_name(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

// One sign is allowed but needs a digit after it: -5 and +5 pass, a lone + and empty text do not.
bool is_integer(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// "[type]$Name[ = default]" without its trailing comma.
std::optional<ParamDecl> read_declaration(std::string_view s) {
  static const std::pair<std::string_view, ParamType> types[] = {
      {"[string]$", ParamType::string}, {"[int]$", ParamType::int32},
      {"[long]$", ParamType::int64},    {"[switch]$", ParamType::switch_}};
  ParamDecl decl;
  bool typed = false;
  for (auto [prefix, type] : types) {
    if (starts_with_ci(s, prefix)) {
      decl.type = type;
      s.remove_prefix(prefix.size());
      typed = true;
      break;
    }
  }
  if (!typed) return std::nullopt;
  size_t eq = s.find('=');
  // With no equals sign eq is npos, and substr then takes the whole rest as the name.
  decl.name = std::string(trim(s.substr(0, eq)));
  if (!is_name(decl.name)) return std::nullopt;
  if (eq == std::string_view::npos) return decl;
  if (decl.type == ParamType::switch_) return std::nullopt;
  std::string_view value = trim(s.substr(eq + 1));
  size_t pos = 0;
  // The quote must end where the value ends; text after the closing quote makes the declaration
  // unreadable.
  if (auto quoted = read_single_quoted(value, pos); quoted && pos == value.size()) {
    decl.default_value = *quoted;
  } else if (is_integer(value)) {
    decl.default_value = std::string(value);
  } else {
    return std::nullopt;
  }
  return decl;
}

// Reads one line of the block into `pending`/`out`; false when it is outside the house style.
bool read_block_line(std::string_view line, ParamDecl& pending, std::vector<ParamDecl>& out) {
  if (line.empty() || line.front() == '#') return true;
  if (iequals_ascii(line, "[Parameter(Mandatory = $true)]")) {
    pending.mandatory = true;
    return true;
  }
  if (starts_with_ci(line, "[ValidateSet(") && line.ends_with(")]")) {
    // 13 is the length of the opening text and 15 adds the two closing characters: from
    // [ValidateSet('a','b')], 22 long, it takes 7 characters from position 13, the list 'a','b'.
    auto list = read_quoted_list(line.substr(13, line.size() - 15));
    if (!list || !pending.valid_set.empty()) return false;
    pending.valid_set = *list;
    return true;
  }
  if (line.ends_with(',')) line.remove_suffix(1);
  auto decl = read_declaration(trim(line));
  if (!decl) return false;
  // Attributes stand on lines above their parameter, so they are moved over here and pending is
  // then cleared; otherwise a mandatory mark would carry on to the next parameter.
  decl->mandatory = pending.mandatory;
  decl->valid_set = std::move(pending.valid_set);
  pending = ParamDecl{};
  out.push_back(std::move(*decl));
  return true;
}

}  // namespace

std::expected<std::vector<ParamDecl>, std::string> read_param_block(std::string_view text) {
  text = quorvant::core::strip_leading_boms(text);
  std::vector<ParamDecl> out;
  size_t number = 0, pos = 0;
  bool inside = false;
  ParamDecl pending;
  // The <= gives the last line a turn even without a line feed, and end + 1 then moves pos past
  // the size and ends the loop. A text with no block yields an empty list, which is no error.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim(text.substr(pos, end - pos));
    pos = end + 1;
    ++number;
    if (!inside) {
      // Outside the block a line that starts with param but is not exactly param( is refused,
      // ignoring case, so param($x) on one line is an error instead of a script without
      // parameters.
      if (iequals_ascii(line, "param(")) inside = true;
      else if (starts_with_ci(line, "param")) return std::unexpected("line " + std::to_string(number) + ": param( must stand alone on its line");
      continue;
    }
    if (line == ")") return out;
    if (!read_block_line(line, pending, out))
      return std::unexpected("line " + std::to_string(number) + ": not in the param() house style: " + std::string(line));
  }
  if (inside) return std::unexpected("line " + std::to_string(number) + ": param() block not closed");
  return out;
}

namespace {

const ParamDecl* find_decl(const std::vector<ParamDecl>& decls, std::string_view name) {
  for (const auto& d : decls)
    if (iequals_ascii(d.name, name)) return &d;
  return nullptr;
}

std::string_view type_name(ParamType type) {
  switch (type) {
    case ParamType::int32: return "System.Int32";
    case ParamType::int64: return "System.Int64";
    case ParamType::switch_: return "System.Management.Automation.SwitchParameter";
    case ParamType::string: break;
  }
  return "System.String";
}

bool fits(ParamType type, std::string_view text) {
  std::string_view digits = text;
  // from_chars accepts a minus but no plus, so the plus is taken off first; the test below refuses
  // a second one.
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (!is_integer(digits) || digits[0] == '+') return false;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return false;
  // The parse already bounds the value to 64 bits; 2147483648 passes as int64 and fails as int32,
  // whose largest value is 2147483647.
  return type == ParamType::int64 || (value >= INT32_MIN && value <= INT32_MAX);
}

std::optional<std::string> check_value(const ParamDecl& d, const std::string& value) {
  if ((d.type == ParamType::int32 || d.type == ParamType::int64) && !fits(d.type, value))
    return "Cannot process argument transformation on parameter '" + d.name + "'. Cannot convert value \"" + value +
           "\" to type \"" + std::string(type_name(d.type)) + "\". Error: \"Input string was not in a correct format.\"";
  if (d.valid_set.empty()) return std::nullopt;
  for (const auto& allowed : d.valid_set)
    if (quorvant::core::iequals_name(allowed, value)) return std::nullopt;
  std::string set;
  for (const auto& allowed : d.valid_set) set += (set.empty() ? "" : ",") + allowed;
  return "Cannot validate argument on parameter '" + d.name + "'. The argument \"" + value +
         "\" does not belong to the set \"" + set +
         "\" specified by the ValidateSet attribute. Supply an argument that is in the set and then try the command again.";
}

}  // namespace

std::expected<BoundParams, std::string> bind_params(const std::vector<ParamDecl>& decls,
                                                    const std::vector<GivenParam>& given) {
  BoundParams bound;
  for (const auto& g : given) {
    const ParamDecl* d = find_decl(decls, g.name);
    if (!d) return std::unexpected("A parameter cannot be found that matches parameter name '" + g.name + "'.");
    // Bindings are keyed by the declared spelling, so -iso and -ISO count as the same parameter
    // given twice.
    if (bound.contains(d->name))
      return std::unexpected("Cannot bind parameter because parameter '" + d->name +
                             "' is specified more than once. To provide multiple values to parameters that can accept "
                             "multiple values, use the array syntax. For example, \"-parameter value1,value2,value3\".");
    if (d->type == ParamType::switch_) {
      // A switch takes no value, so text after it is reported as a stray positional argument.
      if (g.value) return std::unexpected("A positional parameter cannot be found that accepts argument '" + g.shown + "'.");
      bound[d->name] = {"True", "True", true};
      continue;
    }
    if (!g.value)
      return std::unexpected("Missing an argument for parameter '" + d->name + "'. Specify a parameter of type '" +
                             std::string(type_name(d->type)) + "' and try again.");
    if (auto problem = check_value(*d, *g.value)) return std::unexpected(*problem);
    bound[d->name] = {*g.value, g.shown, false};
  }
  std::string missing;
  for (const auto& d : decls) {
    if (bound.contains(d.name)) continue;
    // Mandatory is tested before the default, so a mandatory parameter left out is reported even
    // if it declares one. An optional one without a default stays out of the map.
    if (d.mandatory) missing += (missing.empty() ? "" : ", ") + d.name;
    else if (d.default_value) bound[d.name] = {*d.default_value, *d.default_value, false};
  }
  if (!missing.empty())
    return std::unexpected("Cannot process command because of one or more missing mandatory parameters: " + missing + ".");
  return bound;
}

}  // namespace winsim
