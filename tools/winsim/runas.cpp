// runas.exe /trustlevel:<level> <program>: starts the program without administrator rights and
// returns at once. Explorer is the session's shell (explorer_session).
#include "core/command_line.h"
#include "core/path_text.h"
#include "core/text.h"
#include "platform/process.h"
#include "platform/winsim/explorer_session.h"
#include "tool.h"

namespace winsim {

namespace core = quorvant::core;

// Takes exactly two arguments after the tool's own name: the switch, matched in either case, and
// the whole command line of the program as one string. The text after the colon is not looked at.
int run_runas(const Invocation& call) {
  if (call.args.size() != 3 || !core::ascii_lower(call.args[1]).starts_with("/trustlevel:")) {
    err("RUNAS USAGE:\r\n\r\nRUNAS /trustlevel:<TrustLevel> program\r\n");
    return 1;
  }
  const std::string& program = call.args[2];
  std::vector<std::string> words = core::split_command_line(program);
  // Only the file name of the first word counts, so a full path to explorer.exe lands here too and
  // goes through start_explorer instead of spawn.
  if (!words.empty() && core::iequals_ascii(core::file_name_of(words[0]), "explorer.exe")) {
    if (!quorvant::platform::explorer_session().runas_starts) {
      err("RUNAS ERROR: Unable to run - " + program + "\r\n5: Access is denied.\r\n");
      return 1;
    }
    quorvant::platform::start_explorer();
    return 0;
  }
  auto file = startable_program(words.empty() ? program : words[0]);
  // When no file was found the path is an empty placeholder; the conditional below then skips
  // spawn and supplies error 2 itself.
  quorvant::platform::ChildCommand child{file.value_or(""), program, {}};
  child.options.env.emplace_back("QUORVANT_ELEVATED", "0");
  auto started = file ? quorvant::platform::spawn(child)
                      : std::unexpected(std::string("2: The system cannot find the file specified."));
  if (!started) {
    err("RUNAS ERROR: Unable to run - " + program + "\r\n" + started.error() + "\r\n");
    return 1;
  }
  return 0;
}

}  // namespace winsim
