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
#include "core/json_record.h"
#include "core/try.h"
#include "shell/json_arg.h"

namespace quorvant::shell {

enum class RunMode {
  sync,    // on the invoking (main) thread; the reply follows when the handler returns
  task,    // on the shared asynchronous runtime; arguments are read and the handler runs there
  thread,  // like sync; the handler starts a worker of its own and returns
};

// What the bridge hands over as a call's arguments.
class Payload {
 public:
  // Arguments already parsed (tests, in-process callers); implicit, so a Json passes as it is.
  Payload(Json args);
  // JSON text as the page sent it; parsed when the command reads its arguments, keeping the
  // last value of a repeated key but remembering it, so that records can refuse it.
  static Payload text(std::string json_text);
  // A raw byte payload, which every JSON argument refuses.
  static Payload bytes();

 private:
  friend class CommandArgs;
  enum class Kind { json, text, bytes };
  Payload(Kind kind, Json value, std::string text);
  Kind kind_;
  Json value_;
  std::string text_;
};

// The arguments of one invocation. Each getter reads one key and, on failure, returns the
// complete page message "invalid args `key` for command `name`: <inner>".
class CommandArgs {
 public:
  // `arrival`: the call's place in the order calls reached the dispatcher (0: not dispatched).
  CommandArgs(std::string command, Payload payload, std::uint64_t arrival = 0);

  const std::string& command() const { return command_; }
  // Calls that arrived later have larger numbers, whichever of them runs first.
  std::uint64_t arrival() const { return arrival_; }

  std::expected<std::string, std::string> text(std::string_view key) const;
  std::expected<bool, std::string> boolean(std::string_view key) const;
  std::expected<std::uint32_t, std::string> u32(std::string_view key) const;
  std::expected<std::uint64_t, std::string> u64(std::string_view key) const;
  std::expected<double, std::string> number(std::string_view key) const;
  std::expected<Json, std::string> any(std::string_view key) const;  // null allowed
  std::expected<std::vector<std::string>, std::string> texts(std::string_view key) const;
  // Optional forms: an absent key and null are both nothing.
  std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const;
  std::expected<std::optional<std::uint32_t>, std::string> optional_u32(std::string_view key) const;
  std::expected<std::optional<std::uint64_t>, std::string> optional_u64(std::string_view key) const;
  std::expected<std::optional<std::vector<std::string>>, std::string> optional_texts(std::string_view key) const;
  std::expected<std::optional<std::map<std::string, std::string>>, std::string> optional_text_map(
      std::string_view key) const;

  // A named record: `decode(const Json&) -> std::expected<T, std::string>` gets the value and
  // returns the record or its inner message (read with core::JsonRecord, which gives the usual
  // ones; JsonRecord::argument takes the array form too). A key repeated anywhere inside the
  // record is refused with "duplicate field `k`" first.
  template <class T, class Decode>
  std::expected<T, std::string> record(std::string_view key, Decode decode) const {
    const Json* value = TRY(required(key));
    if (auto repeated = repeated_inside(key)) return std::unexpected(wrap(key, *repeated));
    std::expected<T, std::string> decoded = decode(*value);
    if (!decoded) return std::unexpected(wrap(key, decoded.error()));
    return decoded;
  }

  // record() for an optional key: absent and null give nothing.
  template <class T, class Decode>
  std::expected<std::optional<T>, std::string> optional_record(std::string_view key, Decode decode) const {
    const Json* value = TRY(optional(key));
    if (!value) return std::optional<T>();
    if (auto repeated = repeated_inside(key)) return std::unexpected(wrap(key, *repeated));
    std::expected<T, std::string> decoded = decode(*value);
    if (!decoded) return std::unexpected(wrap(key, decoded.error()));
    return std::optional<T>(std::move(*decoded));
  }

  // A list of named records, each decoded as by record().
  template <class T, class Decode>
  std::expected<std::vector<T>, std::string> record_list(std::string_view key, Decode decode) const {
    const Json* value = TRY(required(key));
    if (auto repeated = repeated_inside(key)) return std::unexpected(wrap(key, *repeated));
    if (!value->is_array()) return std::unexpected(wrap(key, core::invalid_type(*value, "a sequence")));
    std::vector<T> out;
    out.reserve(value->size());
    for (const Json& item : *value) {
      std::expected<T, std::string> decoded = decode(item);
      if (!decoded) return std::unexpected(wrap(key, decoded.error()));
      out.push_back(std::move(*decoded));
    }
    return out;
  }

  // "invalid args `key` for command `name`: inner".
  std::string wrap(std::string_view key, std::string_view inner) const;
  // "invalid type: <found>, expected <expected>" (core::invalid_type).
  static std::string type_message(const Json& found, std::string_view expected);

 private:
  // The value of a required key, or the wrapped missing-key / bytes-payload message.
  std::expected<const Json*, std::string> required(std::string_view key) const;
  // The value of an optional key (absent and null are nothing), or the bytes-payload message.
  std::expected<const Json*, std::string> optional(std::string_view key) const;
  template <class T>
  std::expected<T, std::string> required_as(std::string_view key) const;
  template <class T>
  std::expected<std::optional<T>, std::string> optional_as(std::string_view key) const;
  // "duplicate field `k`" for the first key given twice inside the value of `key`.
  std::optional<std::string> repeated_inside(std::string_view key) const;

  std::string command_;
  std::uint64_t arrival_ = 0;
  bool bytes_ = false;
  Json value_;
  std::optional<std::string> unreadable_;  // why a text payload could not be parsed
  std::optional<std::string> deep_key_;    // the argument nested too deep, which the refusal names
  std::vector<core::RepeatedKey> repeated_;
};

using CommandResult = std::expected<Json, std::string>;

// The reply of a command that answers null when it succeeds: null, or the error text.
CommandResult null_or_error(const std::expected<void, std::string>& done);
using CommandHandler = std::function<CommandResult(const CommandArgs&)>;

struct Command {
  std::string name;
  RunMode mode;
  bool installed_only;  // refused by the edition guard in the portable edition, before any argument is read
  CommandHandler handler;
};

// Adds a command to the process-wide table. A name registered twice, or one that is not 6 to 21
// bytes long, is a broken invariant.
void register_command(Command command);

// The registered command `name` (exact, case-sensitive), or nullptr. Allocates nothing; the
// pointer stays valid for the life of the process.
const Command* find_command(std::string_view name);

// Receives the reply of one invocation (on the main thread, see shell/main_thread.h).
using Reply = std::function<void(CommandResult)>;

// Runs the command `name` if it is known and returns true; `reply` is then called exactly once,
// now or later, through the main-thread seam. Returns false (and never calls `reply`) for an
// unknown name. Handler exceptions become the error text.
bool dispatch_command(std::string_view name, Payload payload, Reply reply);

// Dispatches and waits for the reply; an unknown name gives "Command <name> not found".
// For tests and in-process callers that are not the main loop itself.
CommandResult invoke_command(std::string_view name, const Json& args);
// The same with a text or raw-bytes payload, as the bridge delivers them.
CommandResult invoke_command_payload(std::string_view name, Payload payload);

}  // namespace quorvant::shell
