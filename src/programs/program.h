// The installed-program record: what the list writes and every later command takes back.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "core/json_fwd.h"

namespace quorvant::programs {

struct Program {
  std::string id;
  std::string name;
  std::string publisher;
  std::string version;
  std::string install_location;  // "installLocation"
  std::string uninstall;
  std::optional<double> size_mb;  // "sizeMb"; null when unknown
  std::string icon;
  std::string install_date;  // "installDate"
  std::string key;

  bool operator==(const Program&) const = default;
};

// "appx:": the prefix that marks a Store app's uninstall text (compared exactly).
inline constexpr std::string_view APPX_PREFIX = "appx:";

// True when `program.uninstall` begins with "appx:".
bool is_store_app(const Program& program);

// The record as a JSON object with its ten keys in order; `sizeMb` null when unknown.
Json program_json(const Program& program);

// Reads a record argument: all ten keys, `sizeMb` absent, null or any number, the others strings;
// unknown keys ignored. Error: the reader's inner message ("missing field `icon`", ...). Thread-safe.
std::expected<Program, std::string> read_program(const Json& value);

}  // namespace quorvant::programs
