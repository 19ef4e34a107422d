// Placeholders for the commands a subsystem has not built yet. Each owner registers them from
// its own commands.cpp, as rows: the placeholder reads its arguments exactly as the real command
// will (so the dispatcher is complete) and then refuses with "Команда <name> недоступна в этой
// сборке". Building a command means replacing its row with a register_command in the same file.
#pragma once

#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/json_record.h"
#include "shell/command.h"

namespace quorvant::shell::placeholder {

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

// One command not built yet: its name, way of running, edition guard and argument shape.
struct Row {
  std::string_view name;
  RunMode mode;
  Guard guard;
  std::vector<ArgSpec> args;  // in reading order
};

// "Команда <name> недоступна в этой сборке".
std::string not_available(std::string_view command);

// Registers each row as a command; a name registered already is a broken invariant (as for
// register_command). Call from the owner's register_<subsystem>_commands.
void register_rows(std::initializer_list<Row> rows);

// A record whose fields belong to a subsystem not written yet: only its shape is checked
// (an object, or an array), with "struct <name>" in the message.
template <const char* NAME>
std::expected<void, std::string> shaped_record(const Json& value) {
  if (value.is_object() || value.is_array()) return {};
  return std::unexpected(core::invalid_type(value, std::string("struct ") + NAME));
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

}  // namespace quorvant::shell::placeholder
