#include "programs/commands.h"

#include "core/json.h"
#include "programs/program_list.h"
#include "programs/uninstall.h"
#include "shell/command.h"

namespace quorvant::programs {
namespace {

using shell::CommandArgs;
using shell::CommandResult;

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

}  // namespace

std::expected<void, std::string> check_program(const Json& value) {
  auto program = read_program(value);
  if (!program) return std::unexpected(program.error());
  return {};
}

void register_programs_commands() {
  shell::register_command({"list_programs", shell::RunMode::task, false, list_programs_command});
  shell::register_command({"uninstall_program", shell::RunMode::task, false, uninstall_program_command});
  shell::register_command({"program_installed", shell::RunMode::sync, false, program_installed_command});
}

}  // namespace quorvant::programs
