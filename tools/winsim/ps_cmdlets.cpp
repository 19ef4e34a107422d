// The one-line cmdlets that tweak scripts run: removing app packages, switching optional features,
// adding and removing capabilities. They change the machine-root stores that the system-state
// snapshot reads. Only these exact shapes are understood: bare words and quoted strings as
// arguments, named parameters spelled out, at most one pipe.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/text.h"
#include "platform/machine.h"
#include "powershell_scripts.h"
#include "powershell_text.h"
#include "system_stores.h"
#include "tool.h"

namespace winsim {
namespace {

namespace core = quorvant::core;

// One word of the script; `pipe` marks a '|' between commands.
struct Token {
  std::string text;
  bool pipe = false;
};

// Characters that would make a bare word anything but a plain name (variables, script blocks,
// sub-expressions, statement separators, redirections, escapes).
bool is_plain_word_char(char c) {
  return c != '|' && c != ' ' && c != '\t' && std::string_view("$;(){}@&<>`\",'[]#=").find(c) == std::string_view::npos;
}

bool at_word_end(std::string_view script, size_t i) {
  return i == script.size() || script[i] == ' ' || script[i] == '\t' || script[i] == '|';
}

std::optional<std::vector<Token>> tokenize(std::string_view script) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < script.size()) {
    char c = script[i];
    if (c == ' ' || c == '\t') {
      ++i;
    } else if (c == '|') {
      tokens.push_back({"|", true});
      ++i;
    } else if (auto quoted = read_single_quoted(script, i)) {
      if (!at_word_end(script, i)) return std::nullopt;
      tokens.push_back({*quoted});
    } else {
      size_t start = i;
      while (i < script.size() && is_plain_word_char(script[i])) ++i;
      if (i == start || !at_word_end(script, i)) return std::nullopt;
      tokens.push_back({std::string(script.substr(start, i - start))});
    }
  }
  return tokens;
}

// What a cmdlet accepts: switches, parameters that take a value, and the parameter that a lone
// value binds to.
struct CmdletShape {
  std::string_view name;
  std::vector<std::string_view> switches;
  std::vector<std::string_view> parameters;
  std::string_view positional;
};

struct CmdletCall {
  std::string name;  // as the shape spells it
  std::set<std::string> switches;                  // lower case
  std::vector<std::pair<std::string, std::string>> values;  // (lower-case parameter, value)

  bool has(std::string_view sw) const { return switches.contains(std::string(sw)); }
  std::optional<std::string> value(std::string_view parameter) const {
    for (const auto& [p, v] : values)
      if (p == parameter) return v;
    return std::nullopt;
  }
};

const std::vector<CmdletShape>& shapes() {
  static const std::vector<CmdletShape> all = {
      {"Get-AppxPackage", {"allusers"}, {"name"}, "name"},
      {"Remove-AppxPackage", {"allusers"}, {}, ""},
      {"Enable-WindowsOptionalFeature", {"online", "norestart", "all"}, {"featurename"}, ""},
      {"Disable-WindowsOptionalFeature", {"online", "norestart"}, {"featurename"}, ""},
      {"Add-WindowsCapability", {"online"}, {"name"}, ""},
      {"Remove-WindowsCapability", {"online"}, {"name"}, ""},
  };
  return all;
}

bool listed(const std::vector<std::string_view>& names, std::string_view name) {
  for (auto n : names)
    if (n == name) return true;
  return false;
}

// One command of the pipeline: tokens [begin, end).
std::optional<CmdletCall> read_call(const std::vector<Token>& tokens, size_t begin, size_t end) {
  if (begin >= end || tokens[begin].pipe) return std::nullopt;
  const CmdletShape* shape = nullptr;
  for (const auto& s : shapes())
    if (core::iequals_ascii(s.name, tokens[begin].text)) shape = &s;
  if (!shape) return std::nullopt;
  CmdletCall call{std::string(shape->name), {}, {}};
  for (size_t i = begin + 1; i < end; ++i) {
    const std::string& word = tokens[i].text;
    if (word.size() > 1 && word[0] == '-') {
      std::string name = core::ascii_lower(std::string_view(word).substr(1));
      if (listed(shape->switches, name)) {
        call.switches.insert(name);
      } else if (listed(shape->parameters, name) && i + 1 < end && !call.value(name)) {
        call.values.emplace_back(name, tokens[++i].text);
      } else {
        return std::nullopt;
      }
    } else if (!shape->positional.empty() && !call.value(shape->positional)) {
      call.values.emplace_back(std::string(shape->positional), word);
    } else {
      return std::nullopt;
    }
  }
  return call;
}

// The pipeline as one or two calls.
std::optional<std::vector<CmdletCall>> read_pipeline(std::string_view script) {
  auto tokens = tokenize(script);
  if (!tokens || tokens->empty()) return std::nullopt;
  std::vector<CmdletCall> calls;
  size_t begin = 0;
  for (size_t i = 0; i <= tokens->size(); ++i) {
    if (i < tokens->size() && !(*tokens)[i].pipe) continue;
    auto call = read_call(*tokens, begin, i);
    if (!call) return std::nullopt;
    calls.push_back(std::move(*call));
    begin = i + 1;
  }
  if (calls.size() > 2) return std::nullopt;
  return calls;
}

// A terminating error as PowerShell shows it with -Command: the message, then exit code 1.
int cmdlet_error(std::string_view cmdlet, std::string_view message) {
  err(std::string(cmdlet) + " : " + std::string(message) + "\r\n");
  return 1;
}

// What the DISM cmdlets print for the one result object they return.
int dism_result() {
  out("\r\n\r\nPath          :\r\nOnline        : True\r\nRestartNeeded : False\r\n\r\n\r\n");
  return 0;
}

constexpr std::string_view ELEVATION_NEEDED = "The requested operation requires elevation.";

// Get-AppxPackage <name> | Remove-AppxPackage: a name that matches nothing removes nothing and
// is no error. -AllUsers on either side needs administrator rights.
std::optional<int> remove_packages(const std::vector<CmdletCall>& calls) {
  if (calls.size() != 2 || calls[0].name != "Get-AppxPackage" || calls[1].name != "Remove-AppxPackage")
    return std::nullopt;
  auto pattern = calls[0].value("name");
  if (!pattern) return std::nullopt;
  bool all_users = calls[0].has("allusers") || calls[1].has("allusers");
  if (all_users && !quorvant::platform::process_elevated())
    return cmdlet_error(calls[0].has("allusers") ? "Get-AppxPackage" : "Remove-AppxPackage", "Access is denied.");
  auto removed = remove_app_packages(*pattern);
  if (!removed) return cmdlet_error("Remove-AppxPackage", removed.error());
  return 0;
}

// A pair of DISM cmdlets that switch one named item of a store on and off; both need -Online
// and administrator rights.
struct DismSwitch {
  std::string_view on_cmdlet;
  std::string_view off_cmdlet;
  std::string_view parameter;  // lower case
  std::string_view on_state;
  std::string_view off_state;
  bool (*set_state)(std::string_view name, std::string_view state);
  std::string (*unknown)(const std::string& cmdlet, const std::string& name);
};

const DismSwitch DISM_SWITCHES[] = {
    {"Enable-WindowsOptionalFeature", "Disable-WindowsOptionalFeature", "featurename", "Enabled", "Disabled",
     set_optional_feature_state,
     [](const std::string&, const std::string& name) { return "Feature name " + name + " is unknown."; }},
    {"Add-WindowsCapability", "Remove-WindowsCapability", "name", "Installed", "NotPresent", set_capability_state,
     [](const std::string& cmdlet, const std::string&) { return cmdlet + " failed. Error code = 0x800f080c"; }},
};

// Enable-/Disable-WindowsOptionalFeature -Online -FeatureName <name> [-NoRestart],
// Add-/Remove-WindowsCapability -Online -Name <name>.
std::optional<int> switch_dism_item(const std::vector<CmdletCall>& calls) {
  if (calls.size() != 1) return std::nullopt;
  const CmdletCall& call = calls[0];
  for (const DismSwitch& dism : DISM_SWITCHES) {
    bool on = call.name == dism.on_cmdlet;
    if (!on && call.name != dism.off_cmdlet) continue;
    auto name = call.value(dism.parameter);
    if (!name || !call.has("online")) return std::nullopt;
    if (!quorvant::platform::process_elevated()) return cmdlet_error(call.name, ELEVATION_NEEDED);
    if (!dism.set_state(*name, on ? dism.on_state : dism.off_state))
      return cmdlet_error(call.name, dism.unknown(call.name, *name));
    return dism_result();
  }
  return std::nullopt;
}

}  // namespace

std::optional<int> tweak_cmdlet(std::string_view script) {
  auto calls = read_pipeline(script);
  if (!calls) return std::nullopt;
  for (auto run : {remove_packages, switch_dism_item})
    if (auto code = run(*calls)) return code;
  return std::nullopt;
}

}  // namespace winsim
