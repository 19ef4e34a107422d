/*
 * Presents a Windows-style environment on a POSIX host. When WINDOWS_ENVIRONMENT_VARIABLE is set,
 * the JSON object in it is the sole source for get_env and windows_environment; otherwise they
 * combine the process's own variables with the machine settings. The JSON is parsed again on each
 * query, so set_env and unset_env write their change back into it as well as into the process
 * environment. environment() bypasses all this and lists the raw process variables.
 */
#include "platform/env.h"

#include <cstdlib>
#include <filesystem>
#include <limits.h>
#include <unistd.h>

#include "core/json.h"
#include "core/text.h"
#include "platform/fs.h"
#include "platform/machine_settings.h"

extern char** environ;

namespace quorvant::platform {

namespace {

using Variables = std::vector<std::pair<std::string, std::string>>;

// The Windows environment this process was handed, when it is a stand-in tool.
std::optional<Variables> handed_environment() {
  // Unset and unusable differ: nothing means the callers fall back to the process and the
  // settings, while an empty list is a complete environment without variables.
  const char* text = std::getenv(WINDOWS_ENVIRONMENT_VARIABLE);
  if (!text) return std::nullopt;
  Variables out;
  auto parsed = core::parse_json_strict(text, WINDOWS_ENVIRONMENT_VARIABLE);
  if (!parsed || !parsed->is_object()) return out;  // a broken hand-over hands nothing
  for (auto it = parsed->begin(); it != parsed->end(); ++it)
    if (it.value().is_string()) out.emplace_back(it.key(), it.value().get<std::string>());
  return out;
}

// Replaces (or, with no value, removes) `name` in this stand-in tool's Windows environment.
void change_handed_environment(std::string_view name, std::optional<std::string_view> value) {
  auto handed = handed_environment();
  if (!handed) return;
  // Names match without regard to case, so setting "PATH" drops an existing "Path" first and the
  // list never ends up with both.
  std::erase_if(*handed, [&](const auto& variable) { return core::iequals_ascii(variable.first, name); });
  if (value) handed->emplace_back(name, *value);
  ::setenv(WINDOWS_ENVIRONMENT_VARIABLE, windows_environment_text(*handed).c_str(), 1);
}

}  // namespace

std::string windows_environment_text(const std::vector<std::pair<std::string, std::string>>& variables) {
  Json object = Json::object();
  for (const auto& [name, value] : variables) object[name] = value;
  // The replace handler turns invalid UTF-8 into U+FFFD; the default handler would throw on such a
  // value.
  return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::vector<std::pair<std::string, std::string>> windows_environment() {
  if (auto handed = handed_environment()) return *handed;
  Variables out;
  for (const auto& [name, value] : machine_settings()->environment) {
    // The settings decide which names appear, and the process may override their values. Path is
    // exempt, because the host's search path holds POSIX folders separated by colons.
    const char* own = core::iequals_ascii(name, "Path") ? nullptr : std::getenv(name.c_str());
    out.emplace_back(name, own ? own : value);
  }
  return out;
}

std::optional<std::string> get_env(std::string_view name) {
  if (auto handed = handed_environment()) {
    for (const auto& [variable, value] : *handed)
      if (core::iequals_ascii(variable, name)) return value;
    return std::nullopt;
  }
  std::string key(name);
  // The process is asked first, with the exact case of the name; the settings come second and
  // ignore case.
  if (const char* v = std::getenv(key.c_str())) return std::string(v);
  auto settings = machine_settings();
  for (const auto& [variable, value] : settings->environment)
    if (core::iequals_ascii(variable, name)) return value;
  return std::nullopt;
}

std::string expand_environment_strings(std::string_view text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t open = text.find('%', pos);
    size_t close = open == std::string_view::npos ? open : text.find('%', open + 1);
    // A '%' without a partner ends the scan, and the rest is copied as it stands after the loop.
    if (close == std::string_view::npos) break;
    out.append(text.substr(pos, open - pos));
    auto value = get_env(text.substr(open + 1, close - open - 1));
    if (value && close > open + 1) {
      out += *value;
      pos = close + 1;
    } else {
      // An unknown or empty name stays in the text, but its closing '%' is not consumed, as it may
      // open the next name. With NO unset and TEMP set to T, "%NO%TEMP%" first yields "%NO", then
      // reads "%TEMP%" and ends as "%NOT".
      out.append(text.substr(open, close - open));
      pos = close;
    }
  }
  return out + std::string(text.substr(std::min(pos, text.size())));
}

std::vector<std::pair<std::string, std::string>> environment() {
  std::vector<std::pair<std::string, std::string>> out;
  for (char** e = environ; *e; ++e) {
    std::string_view kv = *e;
    size_t eq = kv.find('=', 1);  // a leading '=' belongs to the name, as in Windows' "=C:" entries
    // An entry without a separating '=' is left out.
    if (eq != std::string_view::npos) out.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
  }
  return out;
}

void set_env(std::string_view name, std::string_view value) {
  ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
  change_handed_environment(name, value);
}

void unset_env(std::string_view name) {
  ::unsetenv(std::string(name).c_str());
  change_handed_environment(name, std::nullopt);
}

std::string temp_dir() {
  // The first variable with a non-empty value wins; one set to an empty string is passed over.
  for (const char* name : {"TMP", "TEMP", "USERPROFILE"})
    if (auto v = get_env(name); v && !v->empty()) return *v;
  return get_env("SystemRoot").value_or("C:\\Windows") + "\\Temp";
}

std::string documents_dir() {
  return machine_settings()->documents;
}

std::expected<std::string, std::string> current_exe_path() {
  std::error_code ec;
  // The kernel keeps this link pointing at the running program, so the result is a host path, not
  // a Windows one.
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(system_error_text(ec.value()));
  return p.string();
}

}  // namespace quorvant::platform
