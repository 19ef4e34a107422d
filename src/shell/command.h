// Named commands from the page: their table, their argument reader and how they run.
// Each subsystem registers its own commands (register_<subsystem>_commands) with register_command.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace quorvant::shell {

enum class RunMode {
  sync,    // on the invoking thread
  task,    // on the shared asynchronous runtime; blocking work goes to its pool
  thread,  // like sync; the handler starts a worker of its own and returns
};

// The arguments of one invocation. Each getter reads one key and, on failure, returns the
// complete page message "invalid args `key` for command `name`: <inner>".
class CommandArgs {
 public:
  // `payload` nullopt stands for a raw byte payload, which every JSON argument refuses.
  CommandArgs(std::string command, std::optional<Json> payload);

  const std::string& command() const { return command_; }

  std::expected<std::string, std::string> text(std::string_view key) const;
  std::expected<bool, std::string> boolean(std::string_view key) const;
  std::expected<std::uint32_t, std::string> u32(std::string_view key) const;
  std::expected<std::uint64_t, std::string> u64(std::string_view key) const;
  std::expected<double, std::string> number(std::string_view key) const;
  std::expected<Json, std::string> any(std::string_view key) const;  // null allowed
  std::expected<std::vector<std::string>, std::string> texts(std::string_view key) const;
  std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const;
  std::expected<std::optional<std::uint32_t>, std::string> optional_u32(std::string_view key) const;
  std::expected<std::optional<std::vector<std::string>>, std::string> optional_texts(std::string_view key) const;
  std::expected<std::optional<std::map<std::string, std::string>>, std::string> optional_text_map(
      std::string_view key) const;

  // A named record: `decode` gets the JSON object or array and returns the record or its inner
  // message ("missing field `x`", "duplicate field `x`", a type message).
  template <class T, class Decode>
  std::expected<T, std::string> record(std::string_view key, Decode decode) const {
    auto value = required(key);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_object() && !(*value)->is_array())
      return std::unexpected(wrap(key, type_message(**value, "a record")));
    std::expected<T, std::string> decoded = decode(**value);
    if (!decoded) return std::unexpected(wrap(key, decoded.error()));
    return decoded;
  }

  // "invalid args `key` for command `name`: inner".
  std::string wrap(std::string_view key, std::string_view inner) const;
  // "invalid type: <found>, expected <expected>".
  static std::string type_message(const Json& found, std::string_view expected);

 private:
  // The value of a required key, or the wrapped missing-key / bytes-payload message.
  std::expected<const Json*, std::string> required(std::string_view key) const;
  // The value of an optional key (absent and null are nothing), or the bytes-payload message.
  std::expected<const Json*, std::string> optional(std::string_view key) const;

  std::string command_;
  std::optional<Json> payload_;
};

using CommandResult = std::expected<Json, std::string>;
using CommandHandler = std::function<CommandResult(const CommandArgs&)>;

struct Command {
  std::string name;
  RunMode mode;
  bool installed_only;  // refused by the edition guard in the portable edition
  CommandHandler handler;
};

// Adds a command to the process-wide table (a name registered twice is a broken invariant).
void register_command(Command command);

using Reply = std::function<void(CommandResult)>;

// Runs the command `name` if it is known and returns true; `reply` is then called exactly once,
// now or later. Returns false (and never calls `reply`) for an unknown name.
bool dispatch_command(std::string_view name, std::optional<Json> payload, Reply reply);

// Dispatches and waits for the reply; an unknown name gives "Command <name> not found".
CommandResult invoke_command(std::string_view name, const Json& args);

}  // namespace quorvant::shell
