// cmd.exe: its switches, the quote rule of /c and /k, and the interpreter (cmd_shell.h).
#include <string>

#include "cmd_shell.h"
#include "cmd_text.h"
#include "core/text.h"
#include "platform/fs.h"
#include "platform/machine_paths.h"
#include "tool.h"

namespace winsim {
namespace {

namespace core = quorvant::core;


bool names_file(const std::string& text) {
  auto file = quorvant::platform::stand_in_host_path(text, quorvant::platform::stand_in_working_folder());
  return file && quorvant::platform::is_regular_file(file->string());
}

// cmd keeps the quotes of the command only when there are exactly two, nothing special between
// them, a blank inside, and they name an existing file; otherwise (and always with /s) a leading
// quote and the last quote of the line are removed.
std::string apply_quote_rule(const std::string& rest, bool strip_always) {
  size_t first = rest.find('"');
  if (first != 0) return rest;
  size_t last = rest.rfind('"');
  if (!strip_always && std::count(rest.begin(), rest.end(), '"') == 2) {
    std::string inside = rest.substr(1, last - 1);
    if (inside.find_first_of("&<>()@^|") == std::string::npos && inside.find_first_of(" \t") != std::string::npos &&
        names_file(inside))
      return rest;
  }
  if (last == 0) return rest.substr(1);
  return rest.substr(1, last - 1) + rest.substr(last + 1);
}

}  // namespace

int run_cmd(const Invocation& call) {
  const std::string& line = call.command_line;
  size_t i = 0;
  if (!line.empty() && line[0] == '"') {
    size_t close = line.find('"', 1);
    i = close == std::string::npos ? line.size() : close + 1;
  } else {
    while (i < line.size() && !is_blank(line[i])) ++i;
  }
  bool strip = false, run = false, delayed = false;
  for (;;) {
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i + 1 >= line.size() || line[i] != '/') break;
    char sw = static_cast<char>(std::tolower(static_cast<unsigned char>(line[i + 1])));
    i += 2;
    if (sw == 'c' || sw == 'k') {
      run = true;
      break;
    }
    if (sw == 's') strip = true;
    if (sw == 'v' || sw == 'e' || sw == 'f') {
      std::string value;
      while (i < line.size() && !is_blank(line[i]) && line[i] != '/') value += line[i++];
      if (sw == 'v') delayed = core::ascii_lower(value) == ":on";
    }
  }
  Shell shell;
  shell.set_delayed_expansion(delayed);
  if (!run) return shell.run_interactive();
  while (i < line.size() && is_blank(line[i])) ++i;
  return shell.run_command_line(apply_quote_rule(line.substr(i), strip));
}

}  // namespace winsim
