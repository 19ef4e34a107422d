// cmd.exe's interpreter: the command line after /c, and batch files with their labels, calls,
// local environments, redirections and the console's code page. Script text stays bytes in the
// console's code page; it becomes text (UTF-8) where Windows would turn it into UTF-16: names of
// files, the environment and the command lines of programs.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd_expand.h"
#include "cmd_parse.h"
#include "platform/file_handle.h"
#include "platform/machine_paths.h"

namespace winsim {

using quorvant::platform::FileHandle;

// Variables by name without regard to case, keeping the case they were set with. Values are text.
class Environment {
 public:
  std::optional<std::string> get(std::string_view name) const;
  void set(std::string_view name, std::string_view value);  // an empty value removes the variable
  std::vector<std::pair<std::string, std::string>> all() const;  // sorted by name, as SET lists them

 private:
  std::map<std::string, std::pair<std::string, std::string>> vars_;  // upper-cased name -> name, value
};

class Shell {
 public:
  Shell();

  void set_delayed_expansion(bool on) { delayed_ = on; }

  // Runs the text that follows /c and returns cmd's exit code.
  int run_command_line(const std::string& text);

  // Reads commands from standard input, one per line (cmd without /c).
  int run_interactive();

 private:
  enum class Flow { go_on, jumped, leave_frame, leave_all };
  using Bindings = std::map<char, std::string>;  // FOR variables of the loops being run

  struct Streams {
    std::shared_ptr<FileHandle> in, out, err;
  };

  struct Frame {
    std::string path;  // the batch file's full path (Windows form where it can be), console bytes
    std::shared_ptr<const std::vector<std::string>> lines;
    size_t next = 0;
    std::vector<std::string> args;  // %0.. as written
    std::string all_args;           // %*
    size_t locals_at_start = 0;
  };

  struct Locals {
    Environment env;
    bool delayed;
    std::filesystem::path cwd;
  };

  // ---- lines and frames (cmd_shell.cpp)
  Flow run_line(const std::string& raw, Frame* frame);
  Flow run_frame(Frame& frame);
  // Runs the batch `file` (text), called as `written` (%0, console bytes) with `arguments`.
  Flow run_batch(const std::string& file, const std::string& written, const std::string& arguments, bool as_call);
  PercentScope percent_scope(const Frame* frame);
  Flow execute(const Command& c, const Bindings& vars);
  Flow execute_simple(const Command& c, const Bindings& vars);
  Flow with_redirections(const std::vector<Redirection>& redirections, const Bindings& vars,
                         const std::function<Flow()>& body);
  // Runs the program or batch file named by `written` (quotes kept) with the rest of its line.
  Flow run_external(const std::string& written, const std::string& arguments);
  std::vector<std::pair<std::string, std::string>> child_environment() const;
  // The batch file `written` names (.bat or .cmd added to a name without an extension), if any.
  std::optional<std::string> batch_file_named(std::string_view written) const;
  std::string substitute(std::string_view text, const Bindings& vars);

  // ---- code page, paths and output (cmd_shell.cpp)
  std::string to_text(std::string_view bytes) const;     // console bytes -> UTF-8
  std::string to_console(std::string_view text) const;   // UTF-8 -> console bytes
  std::optional<std::string> lookup(std::string_view name);  // variables and dynamic ones, as console bytes
  // The host path of `path_text` (quotes allowed) by the stand-in's one path rule
  // (platform::stand_in_host_path), read against the current folder.
  using Resolved = std::expected<std::filesystem::path, quorvant::platform::PathRefusal>;
  Resolved resolve(std::string_view path_text) const;
  // Fails the command with cmd's message for a refused path.
  Flow refuse(quorvant::platform::PathRefusal refusal);
  std::string windows_cwd() const;
  std::string path_modifiers(std::string_view value, std::string_view modifiers) const;
  void write_out(std::string_view bytes);
  void write_err(std::string_view bytes);
  std::optional<std::string> read_line();
  int read_char();

  // ---- internal commands (cmd_builtins.cpp, cmd_control.cpp, cmd_for.cpp, cmd_start.cpp)
  using Builtin = Flow (Shell::*)(const std::string& args);
  static const std::map<std::string, Builtin>& builtins();
  Flow echo(const std::string& args);
  Flow rem(const std::string& args);
  Flow set(const std::string& args);
  Flow set_arithmetic(const std::string& expression);
  Flow setlocal(const std::string& args);
  Flow endlocal(const std::string& args);
  Flow chdir(const std::string& args);
  Flow pushd(const std::string& args);
  Flow popd(const std::string& args);
  Flow type(const std::string& args);
  Flow del(const std::string& args);
  Flow mkdir(const std::string& args);
  Flow rmdir(const std::string& args);
  Flow copy(const std::string& args);
  Flow pause(const std::string& args);
  Flow chcp(const std::string& args);
  Flow ver(const std::string& args);
  Flow shift(const std::string& args);
  Flow ignored(const std::string& args);
  Flow goto_label(const std::string& args);
  Flow call(const std::string& args);
  Flow exit(const std::string& args);
  Flow start(const std::string& args);
  Flow run_if(const Command& c, const Bindings& vars);
  Flow run_for(const Command& c, const Bindings& vars);
  void end_local_to(size_t depth);
  Flow fail(std::string_view message, int errorlevel);

  Environment env_;
  std::vector<Locals> locals_;
  std::vector<std::filesystem::path> directory_stack_;
  std::filesystem::path cwd_;
  Streams streams_;
  std::vector<Frame*> frames_;
  int errorlevel_ = 0;
  bool last_ok_ = true;
  bool echo_on_ = true;
  bool delayed_ = false;
  bool batch_mode_ = false;  // reading a batch file (or the interactive loop's lines)
  std::optional<int> exit_code_;
  int code_page_ = 866;
  bool pause_newline_at_end_ = true;
};

}  // namespace winsim
