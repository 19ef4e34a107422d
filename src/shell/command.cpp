#include "shell/command.h"

#include <cstdlib>
#include <future>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "shell/edition.h"

namespace quorvant::shell {
namespace {

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean `" + v.dump() + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::string: return "string " + v.dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_value(const Json& v, std::string_view expected) {
  return "invalid value: " + describe(v) + ", expected " + std::string(expected);
}

// An integer value that is not negative, whichever integer form the reader gave it.
std::optional<std::uint64_t> non_negative(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

struct Table {
  std::mutex mutex;
  std::unordered_map<std::string, Command> commands;
};

Table& table() {
  static Table t;
  return t;
}

}  // namespace

CommandArgs::CommandArgs(std::string command, std::optional<Json> payload)
    : command_(std::move(command)), payload_(std::move(payload)) {}

std::string CommandArgs::wrap(std::string_view key, std::string_view inner) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(inner);
}

std::string CommandArgs::type_message(const Json& found, std::string_view expected) {
  return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

std::expected<const Json*, std::string> CommandArgs::optional(std::string_view key) const {
  if (!payload_)
    return std::unexpected(wrap(key, "command " + command_ + " expected a value for key " + std::string(key) +
                                         " but the IPC call used a bytes payload"));
  if (!payload_->is_object()) return nullptr;
  auto it = payload_->find(std::string(key));
  if (it == payload_->end() || it->is_null()) return nullptr;
  return &*it;
}

std::expected<const Json*, std::string> CommandArgs::required(std::string_view key) const {
  if (!payload_)
    return std::unexpected(wrap(key, "command " + command_ + " expected a value for key " + std::string(key) +
                                         " but the IPC call used a bytes payload"));
  auto it = payload_->is_object() ? payload_->find(std::string(key)) : payload_->end();
  if (!payload_->is_object() || it == payload_->end())
    return std::unexpected(wrap(key, "command " + command_ + " missing required key " + std::string(key)));
  return &*it;
}

std::expected<std::string, std::string> CommandArgs::text(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_string()) return std::unexpected(wrap(key, type_message(**v, "a string")));
  return (*v)->get<std::string>();
}

std::expected<bool, std::string> CommandArgs::boolean(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_boolean()) return std::unexpected(wrap(key, type_message(**v, "a boolean")));
  return (*v)->get<bool>();
}

std::expected<std::uint64_t, std::string> CommandArgs::u64(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  if (auto n = non_negative(**v)) return *n;
  if ((*v)->is_number_integer()) return std::unexpected(wrap(key, invalid_value(**v, "u64")));
  return std::unexpected(wrap(key, type_message(**v, "u64")));
}

std::expected<std::uint32_t, std::string> CommandArgs::u32(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  if (auto n = non_negative(**v); n && *n <= std::numeric_limits<std::uint32_t>::max())
    return static_cast<std::uint32_t>(*n);
  if ((*v)->is_number_integer()) return std::unexpected(wrap(key, invalid_value(**v, "u32")));
  return std::unexpected(wrap(key, type_message(**v, "u32")));
}

std::expected<double, std::string> CommandArgs::number(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_number()) return std::unexpected(wrap(key, type_message(**v, "f64")));
  return (*v)->get<double>();
}

std::expected<Json, std::string> CommandArgs::any(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  return **v;
}

namespace {
std::optional<std::string> string_list(const Json& v, std::vector<std::string>& out) {
  if (!v.is_array()) return CommandArgs::type_message(v, "a sequence");
  for (const auto& item : v) {
    if (!item.is_string()) return CommandArgs::type_message(item, "a string");
    out.push_back(item.get<std::string>());
  }
  return std::nullopt;
}
}  // namespace

std::expected<std::vector<std::string>, std::string> CommandArgs::texts(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  std::vector<std::string> out;
  if (auto err = string_list(**v, out)) return std::unexpected(wrap(key, *err));
  return out;
}

std::expected<std::optional<std::string>, std::string> CommandArgs::optional_text(std::string_view key) const {
  auto v = optional(key);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::optional<std::string>{};
  if (!(*v)->is_string()) return std::unexpected(wrap(key, type_message(**v, "a string")));
  return std::optional<std::string>((*v)->get<std::string>());
}

std::expected<std::optional<std::uint32_t>, std::string> CommandArgs::optional_u32(std::string_view key) const {
  auto v = optional(key);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::optional<std::uint32_t>{};
  auto value = u32(key);
  if (!value) return std::unexpected(value.error());
  return std::optional<std::uint32_t>(*value);
}

std::expected<std::optional<std::vector<std::string>>, std::string> CommandArgs::optional_texts(
    std::string_view key) const {
  auto v = optional(key);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::optional<std::vector<std::string>>{};
  std::vector<std::string> out;
  if (auto err = string_list(**v, out)) return std::unexpected(wrap(key, *err));
  return std::optional<std::vector<std::string>>(std::move(out));
}

std::expected<std::optional<std::map<std::string, std::string>>, std::string> CommandArgs::optional_text_map(
    std::string_view key) const {
  auto v = optional(key);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::optional<std::map<std::string, std::string>>{};
  if (!(*v)->is_object()) return std::unexpected(wrap(key, type_message(**v, "a map")));
  std::map<std::string, std::string> out;
  for (auto it = (*v)->begin(); it != (*v)->end(); ++it) {
    if (!it.value().is_string()) return std::unexpected(wrap(key, type_message(it.value(), "a string")));
    out[it.key()] = it.value().get<std::string>();
  }
  return std::optional<std::map<std::string, std::string>>(std::move(out));
}

void register_command(Command command) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  std::string name = command.name;
  if (!t.commands.emplace(name, std::move(command)).second) std::abort();
}

bool dispatch_command(std::string_view name, std::optional<Json> payload, Reply reply) {
  if (name.size() < 6 || name.size() > 21) return false;
  Command command;
  {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.commands.find(std::string(name));
    if (it == t.commands.end()) return false;
    command = it->second;
  }
  auto run = [command, payload = std::move(payload), reply = std::move(reply)]() mutable {
    if (command.installed_only) {
      if (auto guard = require_installed(); !guard) return reply(std::unexpected(guard.error()));
    }
    CommandArgs args(command.name, std::move(payload));
    CommandResult result;
    try {
      result = command.handler(args);
    } catch (const std::exception& e) {
      result = std::unexpected(std::string(e.what()));
    }
    reply(std::move(result));
  };
  if (command.mode == RunMode::task) {
    std::thread(std::move(run)).detach();
  } else {
    run();
  }
  return true;
}

CommandResult invoke_command(std::string_view name, const Json& args) {
  auto promise = std::make_shared<std::promise<CommandResult>>();
  auto future = promise->get_future();
  if (!dispatch_command(name, args, [promise](CommandResult r) { promise->set_value(std::move(r)); }))
    return std::unexpected("Command " + std::string(name) + " not found");
  return future.get();
}

}  // namespace quorvant::shell
