#include "engine_host.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "core/json.h"
#include "core/path_text.h"
#include "core/text.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "powershell_text.h"
#include "tool.h"

namespace winsim {
namespace {

// Matched against the whole of what is left, so a merge mark followed by more text fails the
// parse.
constexpr std::string_view MERGE = " *>&1";
constexpr std::string_view FIXTURE_MARK = "# winsim-fixture";

bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

size_t word_end(std::string_view s, size_t pos) {
  while (pos < s.size() && is_word_char(s[pos])) ++pos;
  return pos;
}

// One value after "-Name ": a single-quoted literal, $env:NAME, or a bare word (digits included).
std::optional<GivenParam> read_value(std::string_view s, size_t& pos, std::string name) {
  GivenParam p{std::move(name), std::nullopt, {}};
  size_t start = pos;
  if (auto quoted = read_single_quoted(s, pos)) {
    p.value = *quoted;
    p.shown = *quoted;
    return p;
  }
  if (s.substr(pos).starts_with("$env:")) {
    size_t end = word_end(s, pos + 5);
    if (end == pos + 5) return std::nullopt;
    std::string var(s.substr(pos + 5, end - pos - 5));
    // An unset variable still counts as a given value, empty text, so the parameter is not taken
    // for a switch.
    p.value = quorvant::platform::get_env(var).value_or("");
    // log_invocation writes shown as the parameter's entry, so that entry names the variable
    // instead of giving its content.
    p.shown = "$env:" + var;
    pos = end;
    return p;
  }
  size_t end = word_end(s, pos);
  if (end == start) return std::nullopt;
  p.value = std::string(s.substr(start, end - start));
  p.shown = *p.value;
  pos = end;
  return p;
}

}  // namespace

// Walks the text left to right and gives up at the first piece that does not fit. For & 'C:\a.ps1'
// -Dir 'D:\x' -Force *>&1 it yields the path, Dir with a value, Force without one, and merge set.
std::optional<EngineCommand> parse_engine_command(std::string_view s) {
  if (!s.starts_with("& ")) return std::nullopt;
  size_t pos = 2;
  auto path = read_single_quoted(s, pos);
  if (!path || path->empty()) return std::nullopt;
  EngineCommand cmd{*path, {}, false};
  while (pos < s.size()) {
    if (s.substr(pos) == MERGE) {
      cmd.merge = true;
      return cmd;
    }
    if (!s.substr(pos).starts_with(" -")) return std::nullopt;
    size_t name_end = word_end(s, pos + 2);
    if (name_end == pos + 2 || !std::isalpha(static_cast<unsigned char>(s[pos + 2]))) return std::nullopt;
    std::string name(s.substr(pos + 2, name_end - pos - 2));
    pos = name_end;
    // The merge mark also starts with a space and no dash, so it has to be ruled out here or it
    // would be read as a value. A bare negative number is no value either: in -N -5 the 5 then
    // fails the test that a name starts with a letter.
    bool value_follows = pos + 1 < s.size() && s[pos] == ' ' && s[pos + 1] != '-' && s.substr(pos) != MERGE;
    if (!value_follows) {
      cmd.params.push_back({std::move(name), std::nullopt, {}});
      continue;
    }
    ++pos;
    auto value = read_value(s, pos, std::move(name));
    if (!value) return std::nullopt;
    cmd.params.push_back(std::move(*value));
  }
  return cmd;
}

void ScriptStreams::line(std::string_view text) const { out(std::string(text) + "\r\n"); }
void ScriptStreams::error(std::string_view text) const {
  if (merge_) out(std::string(text) + "\r\n");
  else err(std::string(text) + "\r\n");
}
void ScriptStreams::raw_out(std::string_view bytes) const { out(bytes); }
void ScriptStreams::raw_error(std::string_view bytes) const {
  if (merge_) out(bytes);
  else err(bytes);
}

// The lookup is case-sensitive, which works because bind_params stores values under the declared
// spelling. An absent parameter and one bound to empty text look the same here.
std::string EngineCall::text(std::string_view name) const {
  auto it = params.find(std::string(name));
  return it == params.end() ? std::string() : it->second.value;
}

bool EngineCall::is_set(std::string_view name) const {
  auto it = params.find(std::string(name));
  return it != params.end() && it->second.is_switch;
}

namespace {

void log_invocation(std::string_view raw, const EngineCommand& cmd, const BoundParams* bound,
                    const std::string& error) {
  quorvant::Json params = quorvant::Json::object();
  if (bound) {
    for (const auto& [name, p] : *bound) params[name] = p.is_switch ? quorvant::Json(true) : quorvant::Json(p.shown);
  } else {
    for (const auto& p : cmd.params) params[p.name] = p.value ? quorvant::Json(p.shown) : quorvant::Json(true);
  }
  std::vector<std::string> names;
  // Names alone go into this list, not values, and sorting makes it independent of the
  // environment's order.
  for (const auto& [name, value] : quorvant::platform::environment())
    if (name.starts_with("QUORVANT_")) names.push_back(name);
  std::sort(names.begin(), names.end());
  quorvant::Json line = {{"text", std::string(raw)}, {"script", cmd.path}, {"params", params},
                         {"merge", cmd.merge},       {"env", names}};
  if (!error.empty()) line["error"] = error;
  auto file = (quorvant::platform::machine_root() / "engine-calls.log").string();
  (void)quorvant::platform::append_line(file, line.dump() + "\n");
}

std::string file_name_of(std::string_view windows_path) {
  size_t slash = windows_path.find_last_of("\\/");
  return std::string(slash == std::string_view::npos ? windows_path : windows_path.substr(slash + 1));
}

bool is_engine_name(std::string_view name) {
  for (std::string_view known : {"Gpu-Driver.ps1", "Get-WindowsIso.ps1", "Build-Image.ps1", "Write-Usb.ps1"})
    if (quorvant::core::iequals_ascii(known, name)) return true;
  return false;
}

}  // namespace

EngineStandIn engine_stand_in(std::string_view file_name) {
  struct Entry {
    std::string_view name;
    EngineStandIn run;
  };
  static const Entry table[] = {{"Gpu-Driver.ps1", gpu_driver_stand_in}, {"Get-WindowsIso.ps1", windows_iso_stand_in},
                                {"Write-Usb.ps1", write_usb_stand_in},
                                {"Build-Image.ps1", build_image_stand_in}};
  for (const auto& e : table)
    if (e.run && quorvant::core::iequals_ascii(e.name, file_name)) return e.run;
  return nullptr;
}

namespace {

// The engine scripts' parameters that name a file or a folder.
constexpr std::string_view PATH_PARAMS[] = {"Iso", "Exe", "Out", "ProfileFile", "Drivers", "Dir", "Package", "ThenInstall"};

// Each path parameter as the stand-in's path rule reads it: a drive path stays as given, any other
// text becomes the host path of the place it names. Error: the first value the rule refuses.
std::expected<void, std::string> read_path_params(BoundParams& params) {
  for (std::string_view name : PATH_PARAMS) {
    auto it = params.find(std::string(name));
    if (it == params.end() || it->second.is_switch || it->second.value.empty()) continue;
    auto host = machine_file(it->second.value);
    if (!host) return std::unexpected(it->second.value);
    if (!quorvant::core::is_windows_path(it->second.value)) it->second.value = host->string();
  }
  return {};
}

}  // namespace

std::optional<int> engine_script(std::string_view script) {
  auto cmd = parse_engine_command(script);
  if (!cmd) return std::nullopt;
  ScriptStreams streams(cmd->merge);
  auto file = machine_file(cmd->path);
  // A refused path becomes a failed read, so the test below stops at text and does not dereference
  // an empty file.
  auto text = file ? quorvant::platform::read_file(file->string()) : std::unexpected(std::string());
  if (!text || quorvant::platform::is_directory(file->string())) {
    log_invocation(script, *cmd, nullptr, "not found");
    streams.error("& : The term '" + cmd->path +
                  "' is not recognized as the name of a cmdlet, function, script file, or operable program.");
    return 1;
  }
  std::string_view body = quorvant::core::strip_leading_boms(*text);
  bool fixture = body.starts_with(FIXTURE_MARK);
  std::string name = file_name_of(cmd->path);
  // The mark lets a test script run under any name; an unmarked script must carry one of the known
  // names, otherwise the caller is told this was no engine call and nothing is logged.
  if (!fixture && !is_engine_name(name)) return std::nullopt;
  auto decls = read_param_block(body);
  if (!decls) {
    log_invocation(script, *cmd, nullptr, decls.error());
    std::fprintf(stderr, "winsim: %s: %s\n", cmd->path.c_str(), decls.error().c_str());
    return 1;
  }
  auto bound = bind_params(*decls, cmd->params);
  if (!bound) {
    log_invocation(script, *cmd, nullptr, bound.error());
    streams.error(cmd->path + " : " + bound.error());
    streams.error("At line:1 char:1");
    return 1;
  }
  // Comes after binding because it looks parameters up by declared name. It rewrites value but
  // leaves shown alone, so the log keeps the path as the caller wrote it.
  if (auto paths = read_path_params(*bound); !paths) {
    log_invocation(script, *cmd, &*bound, "outside the machine");
    streams.error(cmd->path + " : Cannot find path '" + paths.error() + "' because it does not exist.");
    return 1;
  }
  // Has to come before the next line, which moves the bindings away, and before the run, so that a
  // call which never returns has already been written down.
  log_invocation(script, *cmd, &*bound, {});
  EngineCall call{cmd->path, std::move(*bound), streams};
  if (fixture) return run_fixture(body, call);
  if (auto stand_in = engine_stand_in(name)) return stand_in(call);
  streams.line(CONTRACT_ONLY_FAIL);
  return 1;
}

}  // namespace winsim
