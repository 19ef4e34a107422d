// Stand-ins for the commands of subsystems that are not built yet. Each reads its arguments
// exactly as the real command will (so the dispatcher is complete) and then refuses with
// "Команда <name> недоступна в этой сборке". An owner deletes its rows when it lands its
// own commands.
#pragma once

#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "shell/command.h"

namespace quorvant::app::pending {

// Checks one record argument, returning its inner message when it is malformed.
using RecordCheck = std::expected<void, std::string> (*)(const Json&);

enum class Arg {
  text, boolean, u32, u64, number, any, texts,
  optional_text, optional_u32, optional_u64, optional_texts, optional_text_map,
  record, record_list,
};

struct ArgSpec {
  std::string_view key;
  Arg type;
  RecordCheck check = nullptr;  // for record and record_list
};

enum class Guard { none, installed_first, installed_after_args };

struct PendingCommand {
  std::string_view name;
  shell::RunMode mode;
  Guard guard;
  std::vector<ArgSpec> args;  // in reading order
};

// "Команда <name> недоступна в этой сборке".
std::string not_available(std::string_view command);

// Registers each command not registered yet as a stand-in (so stand-ins are registered last).
void register_pending(std::initializer_list<PendingCommand> commands);

// A record whose fields belong to a subsystem not written yet: only its shape is checked
// (an object, or an array), with "struct <name>" in the message.
template <const char* NAME>
std::expected<void, std::string> shaped_record(const Json& value) {
  if (value.is_object() || value.is_array()) return {};
  return std::unexpected(shell::invalid_type(value, std::string("struct ") + NAME));
}

// The fields of a record that a subsystem not written yet will read: each checked for its type,
// so that a malformed record is refused now with the message it will get then.
enum class Field { text, boolean, number, texts };
enum class Presence {
  required,   // absent: "missing field"
  defaulted,  // absent: the default; null: a type error
  optional,   // absent or null: nothing
};
struct FieldSpec {
  std::string_view name;
  Field type;
  Presence presence;
};
std::expected<void, std::string> check_record(const Json& value, std::string_view record,
                                              std::initializer_list<FieldSpec> fields);

// One function per subsystem, called from app/all_commands.cpp.
void register_pending_hardware();
void register_pending_perf();
void register_pending_programs();
void register_pending_deploy();
void register_pending_remote();

}  // namespace quorvant::app::pending
