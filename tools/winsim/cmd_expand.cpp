/*
 * Replaces variable references in a text by scanning it once from left to right and building a new
 * string. Inserted values are not scanned again, so a '%' or '!' inside a value stays as it is
 * within that pass. Values come from callbacks and tables that the caller passes in, and no state
 * is kept between calls. The percent and delayed forms share one lookup and edit step, while batch
 * arguments and loop variables share the reader of '~' modifiers. A reference that cannot be
 * resolved is either dropped or left as written, depending on the kind of expansion and on whether
 * a batch file is being read.
 */
#include "cmd_expand.h"

#include <cstdlib>

#include "cmd_text.h"
#include "core/text.h"

namespace winsim {
namespace {

namespace core = quorvant::core;


// Applies ":~start,length" or ":old=new" (old may start with '*': up to its first occurrence).
std::string edit_value(const std::string& value, std::string_view edit) {
  // With the value "abcdef", "~1,3" gives "bcd", "~-2" gives "ef" and "~1,-2" gives "bcd".
  if (edit.starts_with('~')) {
    std::string_view spec = edit.substr(1);
    size_t comma = spec.find(',');
    long size = static_cast<long>(value.size());
    long start = std::strtol(std::string(spec.substr(0, comma)).c_str(), nullptr, 10);
    // A negative start counts from the end. Both clamps keep it within 0 and the size, since
    // substr throws when the start lies past the end.
    if (start < 0) start = std::max(0L, size + start);
    start = std::min(start, size);
    long length = size - start;
    if (comma != std::string_view::npos) {
      long given = std::strtol(std::string(spec.substr(comma + 1)).c_str(), nullptr, 10);
      // A negative length leaves off that many characters at the end: for size 6, start 1 and -2
      // it is 6 - 1 - 2 = 3.
      length = given < 0 ? std::max(0L, size - start + given) : std::min(given, size - start);
    }
    return value.substr(static_cast<size_t>(start), static_cast<size_t>(length));
  }
  size_t eq = edit.find('=');
  if (eq == std::string_view::npos) return value;
  std::string_view from = edit.substr(0, eq), to = edit.substr(eq + 1);
  bool prefix = from.starts_with('*');
  if (prefix) from.remove_prefix(1);
  // An empty search text would match at every position without moving `start`, and the loop below
  // would never end.
  if (from.empty()) return value;
  // The search ignores case, but the output is cut from the original value. The positions fit both
  // only because lowering keeps the length.
  std::string lower_value = core::ascii_lower(value), lower_from = core::ascii_lower(from);
  if (prefix) {
    size_t at = lower_value.find(lower_from);
    // Everything up to and including the first match is replaced: "*tools=X" turns "C:\tools\bin"
    // into "X\bin".
    return at == std::string::npos ? value : std::string(to) + value.substr(at + from.size());
  }
  std::string out;
  size_t start = 0;
  // The search goes on after the match in the old value, so replacing "a" by "aa" in "aa" gives
  // "aaaa" and stops.
  for (size_t at; (at = lower_value.find(lower_from, start)) != std::string::npos; start = at + from.size())
    out += value.substr(start, at - start) + std::string(to);
  return out + value.substr(start);
}

// The value of "NAME" or "NAME:edit", or nothing when NAME is not defined.
std::optional<std::string> variable_with_edit(std::string_view spec, const VariableLookup& variable) {
  size_t colon = spec.find(':');
  auto value = variable(spec.substr(0, colon));
  // An undefined name returns before any edit, so callers treat it the same with or without one.
  if (!value || colon == std::string_view::npos) return value;
  return edit_value(*value, spec.substr(colon + 1));
}

// Reads "~<modifiers>" at `i` (on the '~'); returns the modifiers and moves `i` past them.
std::string read_modifiers(std::string_view text, size_t& i, const std::function<bool(char)>& ends_with) {
  size_t start = ++i;
  // The bounds check lives here, so text[i] in the loop below is read only after modifier_at(i)
  // has accepted it. For "~nxa" with a loop variable 'a', the loop stops on 'a' and the modifiers
  // are "nx".
  auto modifier_at = [&](size_t k) {
    return k < text.size() && is_path_modifier(static_cast<char>(std::tolower(static_cast<unsigned char>(text[k]))));
  };
  // The variable's own letter may be a modifier letter too: the last one before the end is the variable.
  while (modifier_at(i) && !(ends_with(text[i]) && !modifier_at(i + 1))) ++i;
  return core::ascii_lower(text.substr(start, i - start));
}

}  // namespace

// Knows lower-case letters only; read_modifiers lowers each character before asking.
bool is_path_modifier(char c) { return std::string_view("fdpnxsatz").find(c) != std::string_view::npos; }

std::string expand_percent(std::string_view line, const PercentScope& scope) {
  std::string out;
  for (size_t i = 0; i < line.size();) {
    char c = line[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    char next = i + 1 < line.size() ? line[i + 1] : '\0';
    // This must come before the variable search. It turns "%%i" into "%i", the form
    // expand_for_variables looks for later.
    if (scope.batch && next == '%') {
      out += '%';
      i += 2;
      continue;
    }
    // Only one digit is read, so "%10" is argument 1 followed by "0". An argument that was not
    // given expands to nothing.
    if (scope.batch && scope.args && is_digit(next)) {
      size_t n = static_cast<size_t>(next - '0');
      if (n < scope.args->size()) out += (*scope.args)[n];
      i += 2;
      continue;
    }
    if (scope.batch && next == '*') {
      out += scope.all_args;
      i += 2;
      continue;
    }
    if (scope.batch && scope.args && next == '~') {
      size_t j = i + 1;
      // Arguments are named by digits, which are never modifier letters, so no early stop is
      // needed. Without a digit after the modifiers, the text falls through to the variable
      // search.
      std::string mods = read_modifiers(line, j, [](char) { return false; });
      if (j < line.size() && is_digit(line[j])) {
        size_t n = static_cast<size_t>(line[j] - '0');
        // "%~dp0" works on the file's full path, while a plain "%~0" uses argument 0 as written.
        std::string value = n == 0 && !mods.empty() && !scope.batch_file.empty() ? scope.batch_file
                            : n < scope.args->size()            ? (*scope.args)[n]
                                                                : "";
        out += scope.modify ? scope.modify(value, mods) : value;
        i = j + 1;
        continue;
      }
    }
    size_t close = line.find('%', i + 1);
    if (close == std::string_view::npos) {
      if (!scope.batch) out += '%';  // a lone '%' stays on the command line and vanishes in a batch file
      ++i;
      continue;
    }
    std::string_view spec = line.substr(i + 1, close - i - 1);
    // The name can be empty only outside a batch file, where "%%" was not consumed above.
    auto value = spec.empty() ? std::nullopt : variable_with_edit(spec, scope.variable);
    if (value) {
      out += *value;
      i = close + 1;
    } else if (scope.batch) {
      i = close + 1;
    } else {
      out += '%';  // the closing '%' may open the next variable
      ++i;
    }
  }
  return out;
}

std::string expand_delayed(std::string_view text, const VariableLookup& variable) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    // Only the pair "^!" is consumed; other carets are copied.
    if (text[i] == '^' && i + 1 < text.size() && text[i + 1] == '!') {
      out += '!';
      i += 2;
      continue;
    }
    if (text[i] != '!') {
      out += text[i++];
      continue;
    }
    size_t close = text.find('!', i + 1);
    // A '!' without a partner vanishes, so "Hi!" becomes "Hi".
    if (close == std::string_view::npos) {
      ++i;
      continue;
    }
    auto value = variable_with_edit(text.substr(i + 1, close - i - 1), variable);
    if (value) out += *value;
    i = close + 1;
  }
  return out;
}

std::string expand_for_variables(std::string_view text, const std::map<char, std::string>& values,
                                 const ModifierFunction& modify) {
  if (values.empty()) return std::string(text);
  auto bound = [&](char c) { return values.contains(c); };
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '%' || i + 1 >= text.size()) {
      out += text[i++];
      continue;
    }
    if (bound(text[i + 1])) {
      out += values.at(text[i + 1]);
      i += 2;
      continue;
    }
    if (text[i + 1] == '~') {
      size_t j = i + 1;
      std::string mods = read_modifiers(text, j, bound);
      if (j < text.size() && bound(text[j])) {
        out += modify ? modify(values.at(text[j]), mods) : values.at(text[j]);
        i = j + 1;
        continue;
      }
    }
    // An unbound '%' is copied alone and the scan goes on right after it.
    out += text[i++];
  }
  return out;
}

}  // namespace winsim
