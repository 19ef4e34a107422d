/*
 * Carries a named call from its payload to its reply. dispatch_command finds the name in a
 * process-wide table, numbers the call and runs the handler on the calling thread or, for a task,
 * on the blocking pool through a coroutine. Both ways go through run_command, which turns
 * exceptions into error text, and answer, which hands the result to the main thread. CommandArgs
 * parses a text payload once, in its constructor, but a parse failure comes out only when a
 * handler asks for a key. A command has to be registered before it is dispatched.
 */
#include "shell/command.h"

#include <atomic>
#include <cstdlib>
#include <future>
#include <memory>
#include <shared_mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "core/try.h"
#include "shell/edition.h"
#include "shell/main_thread.h"
#include "shell/runtime_asio.h"

namespace quorvant::shell {
namespace {

constexpr std::size_t MIN_NAME = 6;
constexpr std::size_t MAX_NAME = 21;

// Filled at start-up, read for every call; nodes never move, so found commands stay valid.
struct Table {
  std::shared_mutex mutex;
  std::map<std::string, Command, std::less<>> commands;
};

Table& table() {
  // Built on first use, and the language makes that happen once even if several threads arrive
  // together.
  static Table t;
  return t;
}

}  // namespace

// ---- payload and argument reader ----

Payload::Payload(Json args) : Payload(Kind::json, std::move(args), {}) {}
Payload::Payload(Kind kind, Json value, std::string text)
    : kind_(kind), value_(std::move(value)), text_(std::move(text)) {}
Payload Payload::text(std::string json_text) { return Payload(Kind::text, nullptr, std::move(json_text)); }
Payload Payload::bytes() { return Payload(Kind::bytes, nullptr, {}); }

namespace {

// The top-level key whose value nests deeper than the reader allows, found by a scan that builds
// no tree; nothing when the text is not an object or the deep value has no key.
std::optional<std::string> too_deep_key(std::string_view text) {
  size_t depth = 0;
  std::optional<std::string> key;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      size_t start = i;
      // Strings are skipped whole, so the bracket in {"a[": 1} does not count as nesting. A
      // backslash skips the character after it too, so an escaped quote does not end the string.
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      size_t next = text.find_first_not_of(" \t\r\n", i + 1);
      // Only a string at depth 1 with a colon after it is a top-level key. In {"a": {"b": 1}} the
      // scan keeps a and passes over b, which sits at depth 2.
      if (depth == 1 && next != std::string_view::npos && text[next] == ':') {
        // The key is decoded so that escapes in it are resolved. One that cannot be decoded clears
        // key, or the previous argument would be blamed for this one's value.
        auto decoded = core::parse_json_strict(text.substr(start, i + 1 - start), "");
        key = decoded && decoded->is_string() ? decoded->get<std::string>() : std::optional<std::string>();
      }
    } else if (c == '{' || c == '[') {
      if (++depth > core::MAX_JSON_DEPTH) return depth > 1 ? key : std::nullopt;
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

}  // namespace

CommandArgs::CommandArgs(std::string command, Payload payload, std::uint64_t arrival)
    : command_(std::move(command)), arrival_(arrival) {
  switch (payload.kind_) {
    case Payload::Kind::json: value_ = std::move(payload.value_); break;
    case Payload::Kind::bytes: bytes_ = true; break;
    case Payload::Kind::text: {
      // Repeated keys do not fail the parse; they are collected in repeated_, and repeated_inside
      // looks there when a record is read.
      auto parsed = core::parse_json_strict(payload.text_, "arguments", {core::DuplicateKeys::keep_last, &repeated_});
      if (parsed) {
        value_ = std::move(*parsed);
      } else if (auto deep = too_deep_key(payload.text_)) {
        deep_key_ = std::move(deep);
        unreadable_ = "значение вложено глубже " + std::to_string(core::MAX_JSON_DEPTH) + " уровней";
      } else {
        unreadable_ = parsed.error();
      }
      break;
    }
  }
}

std::string CommandArgs::wrap(std::string_view key, std::string_view inner) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(inner);
}

std::string CommandArgs::type_message(const Json& found, std::string_view expected) {
  return core::invalid_type(found, expected);
}

std::expected<const Json*, std::string> CommandArgs::optional(std::string_view key) const {
  if (bytes_)
    return std::unexpected(wrap(key, "command " + command_ + " expected a value for key " + std::string(key) +
                                         " but the IPC call used a bytes payload"));
  // Text that could not be parsed refuses optional keys as well. If b is nested too deep and the
  // handler asks for a, the message names b, the argument that has to change.
  if (unreadable_) return std::unexpected(wrap(deep_key_.value_or(std::string(key)), *unreadable_));
  // A payload that is not an object has no keys, so an optional one counts as absent here, while
  // required reports it as missing.
  if (!value_.is_object()) return nullptr;
  auto it = value_.find(key);
  if (it == value_.end() || it->is_null()) return nullptr;
  return &*it;
}

std::expected<const Json*, std::string> CommandArgs::required(std::string_view key) const {
  if (bytes_ || unreadable_) {
    // optional returns an error in both of these states, so v.error() is there to read and the two
    // messages are worded in one place.
    auto v = optional(key);
    return std::unexpected(v.error());
  }
  auto it = value_.is_object() ? value_.find(key) : value_.end();
  if (it == value_.end())
    return std::unexpected(wrap(key, "command " + command_ + " missing required key " + std::string(key)));
  // A null value is passed on from here, unlike in optional; the conversion to the wanted type
  // decides whether it will do.
  return &*it;
}

std::optional<std::string> CommandArgs::repeated_inside(std::string_view key) const {
  if (repeated_.empty()) return std::nullopt;
  std::string base = "/" + core::json_pointer_segment(key);
  for (const auto& r : repeated_) {
    // For key a the base is /a. Repeats in objects at /a and /a/0 match, but one at /ab does not,
    // because the prefix test includes the slash.
    if (r.object == base || r.object.starts_with(base + "/")) return core::duplicate_field(r.key);
  }
  return std::nullopt;
}

template <class T>
std::expected<T, std::string> CommandArgs::required_as(std::string_view key) const {
  const Json* v = TRY(required(key));
  auto value = json_arg<T>(*v);
  if (!value) return std::unexpected(wrap(key, value.error()));
  return value;
}

template <class T>
std::expected<std::optional<T>, std::string> CommandArgs::optional_as(std::string_view key) const {
  const Json* v = TRY(optional(key));
  if (!v) return std::optional<T>{};
  auto value = json_arg<T>(*v);
  if (!value) return std::unexpected(wrap(key, value.error()));
  return std::optional<T>(std::move(*value));
}

std::expected<std::string, std::string> CommandArgs::text(std::string_view key) const {
  return required_as<std::string>(key);
}
std::expected<bool, std::string> CommandArgs::boolean(std::string_view key) const { return required_as<bool>(key); }
std::expected<std::uint32_t, std::string> CommandArgs::u32(std::string_view key) const {
  return required_as<std::uint32_t>(key);
}
std::expected<std::uint64_t, std::string> CommandArgs::u64(std::string_view key) const {
  return required_as<std::uint64_t>(key);
}
std::expected<double, std::string> CommandArgs::number(std::string_view key) const {
  return required_as<double>(key);
}
std::expected<Json, std::string> CommandArgs::any(std::string_view key) const { return required_as<Json>(key); }
std::expected<std::vector<std::string>, std::string> CommandArgs::texts(std::string_view key) const {
  return required_as<std::vector<std::string>>(key);
}
std::expected<std::optional<std::string>, std::string> CommandArgs::optional_text(std::string_view key) const {
  return optional_as<std::string>(key);
}
std::expected<std::optional<std::uint32_t>, std::string> CommandArgs::optional_u32(std::string_view key) const {
  return optional_as<std::uint32_t>(key);
}
std::expected<std::optional<std::uint64_t>, std::string> CommandArgs::optional_u64(std::string_view key) const {
  return optional_as<std::uint64_t>(key);
}
std::expected<std::optional<std::vector<std::string>>, std::string> CommandArgs::optional_texts(
    std::string_view key) const {
  return optional_as<std::vector<std::string>>(key);
}
std::expected<std::optional<std::map<std::string, std::string>>, std::string> CommandArgs::optional_text_map(
    std::string_view key) const {
  return optional_as<std::map<std::string, std::string>>(key);
}

// ---- table and dispatch ----

void register_command(Command command) {
  if (command.name.size() < MIN_NAME || command.name.size() > MAX_NAME || !command.handler) std::abort();
  auto& t = table();
  std::unique_lock lock(t.mutex);
  // The map key is a separate copy, so command.name survives the move and run_command can still
  // put it in error messages.
  std::string name = command.name;
  // emplace leaves an existing entry alone and reports false, so a second registration stops the
  // process instead of being silently dropped.
  if (!t.commands.emplace(std::move(name), std::move(command)).second) std::abort();
}

const Command* find_command(std::string_view name) {
  // register_command admits no name outside these lengths, so such a lookup can fail before it
  // takes the lock.
  if (name.size() < MIN_NAME || name.size() > MAX_NAME) return nullptr;
  auto& t = table();
  std::shared_lock lock(t.mutex);
  auto it = t.commands.find(name);
  return it == t.commands.end() ? nullptr : &it->second;
}

namespace {

// The edition guard, the argument reader and the handler, with every exception turned into
// the error text: the command boundary.
CommandResult run_command(const Command& command, Payload payload, std::uint64_t arrival) {
  try {
    if (command.installed_only) {
      TRY(require_installed());
    }
    // args lives only until the handler returns. A handler that starts its own worker must copy
    // what the worker needs.
    CommandArgs args(command.name, std::move(payload), arrival);
    return command.handler(args);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("неизвестная ошибка"));
  }
}

void answer(Reply reply, CommandResult result) {
  // mutable lets the stored result be moved into the reply; in a const lambda the same line would
  // copy the JSON.
  run_on_main_thread([reply = std::move(reply), result = std::move(result)]() mutable { reply(std::move(result)); });
}

// One task command in flight. Only its pointer is handed to the coroutine: GCC 12 mishandles
// coroutine parameters that own memory.
struct TaskCall {
  // Points into the table, whose entries stay where they are, so it needs no copy of the command.
  const Command* command;
  Payload payload;
  Reply reply;
  std::uint64_t arrival;
};

std::atomic<std::uint64_t> arrivals{0};

// A task: everything that may block, the argument reader included, runs on the blocking pool.
boost::asio::awaitable<void> command_task(TaskCall* raw) {
  // The coroutine's frame owns the call from here. The lambda below holds only a bare pointer, so
  // call must stay in this frame until the co_await has finished.
  std::unique_ptr<TaskCall> call(raw);
  CommandResult result = co_await on_blocking_pool(
      [call = call.get()] { return run_command(*call->command, std::move(call->payload), call->arrival); });
  answer(std::move(call->reply), std::move(result));
}

}  // namespace

bool dispatch_command(std::string_view name, Payload payload, Reply reply) {
  const Command* command = find_command(name);
  if (!command) return false;
  // The first call gets 1, which leaves 0 for arguments that were not dispatched. The number is
  // taken before the mode is looked at, so tasks that start out of order still show which call
  // came first.
  std::uint64_t arrival = ++arrivals;
  if (command->mode == RunMode::task) {
    auto* call = new TaskCall{command, std::move(payload), std::move(reply), arrival};
    boost::asio::co_spawn(runtime_context(), command_task(call), boost::asio::detached);
  } else {
    // sync and thread commands both come here: the handler has returned before dispatch_command
    // does, and its result still goes through answer.
    answer(std::move(reply), run_command(*command, std::move(payload), arrival));
  }
  return true;
}

CommandResult null_or_error(const std::expected<void, std::string>& done) {
  TRY(done);
  return Json(nullptr);
}

CommandResult invoke_command(std::string_view name, const Json& args) { return invoke_command_payload(name, args); }

CommandResult invoke_command_payload(std::string_view name, Payload payload) {
  // std::function needs a callable that can be copied and a promise can only be moved, so the
  // reply captures a shared pointer to it.
  auto promise = std::make_shared<std::promise<CommandResult>>();
  auto future = promise->get_future();
  if (!dispatch_command(name, std::move(payload), [promise](CommandResult r) { promise->set_value(std::move(r)); }))
    return std::unexpected("Command " + std::string(name) + " not found");
  return future.get();
}

}  // namespace quorvant::shell
