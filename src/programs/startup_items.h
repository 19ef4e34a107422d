// Startup programs: the three Run keys and the two Startup folders, each item switched off and on
// through Explorer's StartupApproved values (nothing is deleted or moved).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_fwd.h"
#include "platform/registry.h"

namespace quorvant::programs {

struct StartupItem {
  std::string id;       // source + "|" + the value name or the folder entry's file name
  std::string name;     // the value name, or the file name without trailing ".lnk"
  std::string command;  // the value's text without surrounding quotes, or the entry's full path
  std::string source;
  bool enabled = true;

  bool operator==(const StartupItem&) const = default;
};

enum class StartupSourceKind { run_key, folder };

struct StartupSource {
  std::string_view name;  // "user", "machine", "machine32", "folder-user", "folder-common"
  StartupSourceKind kind;
  platform::RegRoot root;         // of the Run key and of the approval key
  std::string_view location;      // the Run key's path, or the folder below its variable
  std::string_view variable;      // "APPDATA" or "ProgramData" for folders
  std::string_view approval;      // "Run", "Run32" or "StartupFolder"
};

// The five sources in listing order.
const std::array<StartupSource, 5>& startup_sources();

// {"id", "name", "command", "source", "enabled"} in this order.
Json startup_item_json(const StartupItem& item);

// Enabled unless `data` has a first byte that is odd.
bool approval_enabled(std::string_view data);

// The 12-byte approval value: state 2 and a zero time when enabled; state 3 and `now` as a
// FILETIME in whole seconds when disabled.
std::string approval_bytes(bool enabled, std::chrono::system_clock::time_point now);

// Every item of the five sources, sorted stably by lower-cased name. Never fails. Thread-safe.
std::vector<StartupItem> startup_programs_body();

// Writes the approval value of `id`. Errors: "неверный пункт", "неизвестный источник", or the
// registry's system text ("Отказано в доступе. (os error 5)"). Thread-safe.
std::expected<void, std::string> startup_set_program_body(
    std::string_view id, bool enabled, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace quorvant::programs
