/*
 * Connects named commands for installed programs, leftovers and startup entries to the functions
 * that do the work. Each handler reads its typed arguments from CommandArgs, calls the matching
 * function and turns the answer into JSON. TRY ends a handler early with the error, so the steps
 * after a failed one don't run. The handlers keep no state between calls and become reachable once
 * register_programs_commands has run.
 */
#include "programs/commands.h"

#include <mutex>

#include "core/json.h"
#include "core/try.h"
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
  const Program program = TRY(args.record<Program>("program", read_program));
  const auto [exit_code, exe_names] = TRY(uninstall_program_body(program));
  // A plain array, so position is the contract: the exit code first, the names second.
  return Json::array({exit_code, exe_names});
}

CommandResult program_installed_command(const CommandArgs& args) {
  const Program program = TRY(args.record<Program>("program", read_program));
  return program_installed_body(program);
}

CommandResult program_icons_command(const CommandArgs& args) {
  const std::vector<Program> programs = TRY(args.record_list<Program>("programs", read_program));
  Json out = Json::object();
  // Icons are keyed by program id, so the caller looks them up by id and not by their place in the
  // request. The result is a temporary that lives until the loop ends, which lets each url be
  // moved out.
  for (auto& [id, url] : program_icons_body(programs)) out[id] = std::move(url);
  return out;
}

CommandResult scan_leftovers_command(const CommandArgs& args) {
  const Program program = TRY(args.record<Program>("program", read_program));
  const std::vector<std::string> exes = TRY(args.texts("exes"));
  Json out = Json::array();
  for (const Leftover& item : scan_leftovers_body(program, exes)) out.push_back(leftover_json(item));
  return out;
}

CommandResult clean_leftovers_command(const CommandArgs& args) {
  const Program program = TRY(args.record<Program>("program", read_program));
  // Both arguments are read before cleaning starts, so one unreadable item stops the command
  // before anything is removed.
  const std::vector<Leftover> items = TRY(args.record_list<Leftover>("items", read_leftover));
  return clean_result_json(clean_leftovers_body(program, items));
}

CommandResult startup_programs_command(const CommandArgs&) {
  Json out = Json::array();
  for (const StartupItem& item : startup_programs_body()) out.push_back(startup_item_json(item));
  return out;
}

CommandResult startup_set_program_command(const CommandArgs& args) {
  const std::string id = TRY(args.text("id"));
  const bool enabled = TRY(args.boolean("enabled"));
  TRY(startup_set_program_body(id, enabled));
  // Success has no data to give, so the answer is JSON null; a failure has already left through
  // TRY.
  return Json();
}

CommandResult startup_services_command(const CommandArgs&) {
  // The list is fetched before the array is built: a failure is returned as an error and can't be
  // mistaken for an empty list.
  const std::vector<ServiceRow> rows = TRY(list_services());
  Json out = Json::array();
  for (const ServiceRow& row : rows) out.push_back(service_row_json(row));
  return out;
}

CommandResult startup_set_service_command(const CommandArgs& args) {
  const std::string name = TRY(args.text("name"));
  const bool manual = TRY(args.boolean("manual"));
  TRY(startup_set_service_body(name, manual));
  return Json();
}

// The names here are what callers use, so renaming one breaks them. Work that can last, such as an
// uninstall or a scan, is registered as RunMode::task; program_installed and startup_set_program
// are the two sync ones.
void register_all() {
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

}  // namespace

void register_programs_commands() {
  static std::once_flag registered;
  // Repeated calls register nothing more, and a second thread arriving during the first call waits
  // until the whole table is in place.
  std::call_once(registered, register_all);
}

}  // namespace quorvant::programs
