#include "programs/commands.h"

#include "core/json.h"
#include "programs/leftover_clean.h"
#include "programs/leftover_scan.h"
#include "programs/program_icons.h"
#include "programs/program_list.h"
#include "programs/startup_items.h"
#include "programs/startup_services.h"
#include "programs/uninstall.h"
#include "shell/command.h"

namespace quorvant::programs {
namespace {

using shell::CommandArgs;
using shell::CommandResult;
using shell::RunMode;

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

CommandResult program_icons_command(const CommandArgs& args) {
  auto programs = args.record_list<Program>("programs", read_program);
  if (!programs) return std::unexpected(programs.error());
  Json out = Json::object();
  for (auto& [id, url] : program_icons_body(*programs)) out[id] = std::move(url);
  return out;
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

CommandResult clean_leftovers_command(const CommandArgs& args) {
  auto program = args.record<Program>("program", read_program);
  if (!program) return std::unexpected(program.error());
  auto items = args.record_list<Leftover>("items", read_leftover);
  if (!items) return std::unexpected(items.error());
  return clean_result_json(clean_leftovers_body(*program, *items));
}

CommandResult startup_programs_command(const CommandArgs&) {
  Json out = Json::array();
  for (const StartupItem& item : startup_programs_body()) out.push_back(startup_item_json(item));
  return out;
}

CommandResult startup_set_program_command(const CommandArgs& args) {
  auto id = args.text("id");
  if (!id) return std::unexpected(id.error());
  auto enabled = args.boolean("enabled");
  if (!enabled) return std::unexpected(enabled.error());
  auto done = startup_set_program_body(*id, *enabled);
  if (!done) return std::unexpected(done.error());
  return Json();
}

CommandResult startup_services_command(const CommandArgs&) {
  auto rows = list_services();
  if (!rows) return std::unexpected(rows.error());
  Json out = Json::array();
  for (const ServiceRow& row : *rows) out.push_back(service_row_json(row));
  return out;
}

CommandResult startup_set_service_command(const CommandArgs& args) {
  auto name = args.text("name");
  if (!name) return std::unexpected(name.error());
  auto manual = args.boolean("manual");
  if (!manual) return std::unexpected(manual.error());
  auto done = startup_set_service_body(*name, *manual);
  if (!done) return std::unexpected(done.error());
  return Json();
}

}  // namespace

void register_programs_commands() {
  shell::register_command({"list_programs", RunMode::task, false, list_programs_command});
  shell::register_command({"uninstall_program", RunMode::task, false, uninstall_program_command});
  shell::register_command({"program_installed", RunMode::sync, false, program_installed_command});
  shell::register_command({"program_icons", RunMode::task, false, program_icons_command});
  shell::register_command({"scan_leftovers", RunMode::task, false, scan_leftovers_command});
  shell::register_command({"clean_leftovers", RunMode::task, false, clean_leftovers_command});
  shell::register_command({"startup_programs", RunMode::task, false, startup_programs_command});
  shell::register_command({"startup_set_program", RunMode::sync, false, startup_set_program_command});
  shell::register_command({"startup_services", RunMode::task, false, startup_services_command});
  shell::register_command({"startup_set_service", RunMode::task, false, startup_set_service_command});
}

}  // namespace quorvant::programs
