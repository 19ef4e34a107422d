#include "programs/commands.h"

#include "core/json.h"
#include "programs/leftover_scan.h"
#include "programs/program_list.h"
#include "programs/uninstall.h"
#include "shell/command.h"
#include "shell/placeholder.h"

namespace quorvant::programs {
namespace {

using shell::CommandArgs;
using shell::CommandResult;
using shell::RunMode;
using shell::placeholder::Arg;
using shell::placeholder::Guard;

CommandResult list_programs_command(const CommandArgs&) {
  Json out = Json::array();
  for (const Program& p : list_programs()) out.push_back(program_json(p));
  return out;
}

// Runs on the blocking pool for as long as the uninstaller runs; the pool grows, so two
// uninstallers at once hold up no other command.
CommandResult uninstall_program_command(const CommandArgs& args) {
  auto program = args.record<Program>("program", read_program);
  if (!program) return std::unexpected(program.error());
  auto result = uninstall_program_body(*program);
  if (!result) return std::unexpected(result.error());
  return Json::array({result->first, result->second});
}

CommandResult program_installed_command(const CommandArgs& args) {
  auto program = args.record<Program>("program", read_program);
  if (!program) return std::unexpected(program.error());
  return program_installed_body(*program);
}

CommandResult scan_leftovers_command(const CommandArgs& args) {
  auto program = args.record<Program>("program", read_program);
  if (!program) return std::unexpected(program.error());
  auto exes = args.texts("exes");
  if (!exes) return std::unexpected(exes.error());
  Json out = Json::array();
  for (const Leftover& item : scan_leftovers_body(*program, *exes)) out.push_back(leftover_json(item));
  return out;
}

}  // namespace

std::expected<void, std::string> check_leftover(const Json& value) {
  auto item = read_leftover(value);
  if (!item) return std::unexpected(item.error());
  return {};
}

std::expected<void, std::string> check_program(const Json& value) {
  auto program = read_program(value);
  if (!program) return std::unexpected(program.error());
  return {};
}

void register_programs_commands() {
  shell::register_command({"list_programs", RunMode::task, false, list_programs_command});
  shell::register_command({"uninstall_program", RunMode::task, false, uninstall_program_command});
  shell::register_command({"program_installed", RunMode::sync, false, program_installed_command});
  shell::register_command({"scan_leftovers", RunMode::task, false, scan_leftovers_command});
  // Not built yet (icons, leftover cleaning, startup items and services).
  shell::placeholder::register_rows({
      {"clean_leftovers", RunMode::task, Guard::none,
       {{"program", Arg::record, check_program}, {"items", Arg::record_list, check_leftover}}},
      {"program_icons", RunMode::task, Guard::none, {{"programs", Arg::record_list, check_program}}},
      {"startup_programs", RunMode::task, Guard::none, {}},
      {"startup_services", RunMode::task, Guard::none, {}},
      {"startup_set_program", RunMode::sync, Guard::none, {{"id", Arg::text}, {"enabled", Arg::boolean}}},
      {"startup_set_service", RunMode::task, Guard::none, {{"name", Arg::text}, {"manual", Arg::boolean}}},
  });
}

}  // namespace quorvant::programs
