/*
 * Decides which remote commands may run and words them for the log. validate_remote_command hands
 * the name and arguments to one strict rule per command; unknown names, unknown keys and values of
 * the wrong type or size are all refused. describe_remote_command builds its text from the same
 * arguments and relies on that check having passed, so it must come second.
 */
#include "remote/remote_command.h"

#include <initializer_list>

#include "core/json.h"
#include "remote/login_rules.h"

namespace quorvant::remote {
namespace {

constexpr size_t TWEAK_ID_MAX = 24;
constexpr size_t LEVEL_ID_MAX = 40;
constexpr size_t OPTION_KEY_MAX = 40;
constexpr size_t OPTION_VALUE_MAX = 200;
constexpr size_t OPTIONS_MAX = 20;
constexpr size_t IDS_MAX = 300;
constexpr size_t TS_MAX = 40;
constexpr size_t QUOTED_NAME_MAX = 40;

// An object none of whose keys lies outside `allowed`.
bool keys_only_from(const Json& args, std::initializer_list<std::string_view> allowed) {
  if (!args.is_object()) return false;
  for (const auto& [key, value] : args.items()) {
    bool listed = false;
    for (auto name : allowed) listed = listed || key == name;
    if (!listed) return false;
  }
  return true;
}

// Takes both null and an empty object as having no arguments.
bool no_arguments(const Json& args) { return args.is_null() || (args.is_object() && args.empty()); }

// Null when the key is absent. The rules call it only after keys_only_from has shown that args is
// an object, so keep that check first in each condition.
const Json* member(const Json& args, const char* key) {
  auto found = args.find(key);
  return found == args.end() ? nullptr : &*found;
}

bool token_member(const Json& args, const char* key, size_t max_bytes) {
  const Json* value = member(args, key);
  return value && is_token(*value, max_bytes);
}

bool action_member(const Json& args) {
  const Json* action = member(args, "action");
  // Comparing with a string is false for a JSON value of another type, so no separate type test is
  // needed.
  return action && (*action == "apply" || *action == "revert");
}

bool option_value(const Json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return plain_text_within(text, OPTION_VALUE_MAX);
}

bool options_args(const Json& args) {
  if (!keys_only_from(args, {"id", "values"}) || !token_member(args, "id", TWEAK_ID_MAX)) return false;
  const Json* values = member(args, "values");
  if (!values || !values->is_object() || values->size() > OPTIONS_MAX) return false;
  // The keys come from the helper as well, so they are held to the token rule; each is wrapped in
  // Json because is_token takes a JSON value. An empty values object passes.
  for (const auto& [key, value] : values->items())
    if (!is_token(Json(key), OPTION_KEY_MAX) || !option_value(value)) return false;
  return true;
}

bool tweaks_args(const Json& args) {
  if (!keys_only_from(args, {"ids", "action"}) || !action_member(args)) return false;
  const Json* ids = member(args, "ids");
  // At least one id is required, up to IDS_MAX; repeated ids are accepted.
  if (!ids || !ids->is_array() || ids->empty() || ids->size() > IDS_MAX) return false;
  for (const auto& id : *ids)
    if (!is_token(id, TWEAK_ID_MAX)) return false;
  return true;
}

bool level_undo_args(const Json& args) {
  if (!keys_only_from(args, {"ts"})) return false;
  const Json* ts = member(args, "ts");
  if (!ts || !ts->is_string() || ts->get_ref<const std::string&>().size() > TS_MAX) return false;
  // Limits the characters only: "2024-01-05 10:20:30" passes, but so does text of these characters
  // that is no date.
  for (char c : ts->get_ref<const std::string&>())
    if (!(c >= '0' && c <= '9') && c != ' ' && c != ':' && c != '-' && c != 'T' && c != '.') return false;
  return true;
}

bool arguments_allowed(std::string_view cmd, const Json& args) {
  if (cmd == "ping" || cmd == "status" || cmd == "measure") return no_arguments(args);
  if (cmd == "tweak")
    return keys_only_from(args, {"id", "action"}) && token_member(args, "id", TWEAK_ID_MAX) && action_member(args);
  if (cmd == "tweaks") return tweaks_args(args);
  if (cmd == "level") return keys_only_from(args, {"level"}) && token_member(args, "level", LEVEL_ID_MAX);
  if (cmd == "options") return options_args(args);
  if (cmd == "level_undo") return level_undo_args(args);
  // Refusal is the default, so a new command stays blocked until it gets a rule here.
  return false;
}

std::string text_member(const Json& args, const char* key) {
  const Json* value = args.is_object() ? member(args, key) : nullptr;
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

// Whatever isn't "apply" reads as switched off, which is right only because action_member lets
// through nothing but "apply" and "revert".
std::string switched(const Json& args) { return text_member(args, "action") == "apply" ? "Включил" : "Выключил"; }

}  // namespace

bool is_token(const Json& value, size_t max_bytes) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  // The limit counts bytes, which here equals characters, since the loop below accepts only ASCII.
  if (text.empty() || text.size() > max_bytes) return false;
  for (char c : text) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Cleaned like every peer text: the refusal is logged and may be shown to the owner.
std::string quoted_command_name(std::string_view cmd) { return clean_peer_text(cmd, QUOTED_NAME_MAX); }

std::expected<void, std::string> validate_remote_command(std::string_view cmd, const Json& args) {
  if (arguments_allowed(cmd, args)) return {};
  return std::unexpected("команда «" + quoted_command_name(cmd) + "» не разрешена");
}

std::string describe_remote_command(std::string_view cmd, const Json& args) {
  if (cmd == "tweak") return switched(args) + " твик " + text_member(args, "id");
  if (cmd == "tweaks") {
    std::string ids;
    size_t count = 0;
    // The ids are read without checks, as tweaks_args has proved an array of strings. Ids a and b
    // with "apply" give "Включил твики (2): a, b".
    for (const auto& id : args.at("ids")) {
      if (count++ > 0) ids += ", ";
      ids += id.get<std::string>();
    }
    return switched(args) + " твики (" + std::to_string(count) + "): " + ids;
  }
  if (cmd == "level") return "Запустил уровень " + text_member(args, "level");
  // Names only the tweak; the option values stay out of the log text.
  if (cmd == "options") return "Изменил настройки твика " + text_member(args, "id");
  if (cmd == "level_undo") return "Откатил уровень от " + text_member(args, "ts");
  if (cmd == "measure") return "Запросил замер системы";
  // Reached by ping and status, whose name is the whole text.
  return std::string(cmd);
}

}  // namespace quorvant::remote
