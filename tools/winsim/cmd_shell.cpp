#include "cmd_shell.h"
#include "cmd_text.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>

#include "core/json.h"
#include "core/path_text.h"
#include "core/text.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/local_time.h"
#include "platform/machine.h"
#include "platform/machine_settings.h"
#include "platform/process.h"

namespace winsim {
namespace {

namespace core = quorvant::core;
namespace platform = quorvant::platform;
namespace fs = std::filesystem;

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}




// Labels (":name") and "::" remarks are not run.
bool is_label_line(std::string_view line) {
  line = trim_left(line);
  return line.starts_with(':');
}

}  // namespace


namespace {


bool is_batch_name(std::string_view name) {
  std::string lower = core::ascii_lower(name);
  return lower.ends_with(".bat") || lower.ends_with(".cmd");
}

}  // namespace

// ---- Environment ----

std::optional<std::string> Environment::get(std::string_view name) const {
  auto it = vars_.find(upper_ascii(name));
  if (it == vars_.end()) return std::nullopt;
  return it->second.second;
}

void Environment::set(std::string_view name, std::string_view value) {
  std::string key = upper_ascii(name);
  if (value.empty()) {
    vars_.erase(key);
    return;
  }
  auto it = vars_.find(key);
  if (it != vars_.end()) {
    it->second.second = std::string(value);
  } else {
    vars_[key] = {std::string(name), std::string(value)};
  }
}

std::vector<std::pair<std::string, std::string>> Environment::all() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [key, entry] : vars_) out.push_back(entry);
  return out;
}

// ---- Shell: set-up and lines ----

Shell::Shell() {
  auto settings = platform::machine_settings();
  // The machine's variables, never the host's: a script cannot learn or use a host path this way.
  for (const auto& [name, value] : platform::windows_environment()) env_.set(name, value);
  auto cp = env_.get("QUORVANT_CODEPAGE");
  code_page_ = cp ? std::atoi(cp->c_str()) : static_cast<int>(settings->oem_code_page);
  pause_newline_at_end_ = settings->pause_newline_at_end;
  cwd_ = platform::stand_in_working_folder();
  streams_ = {std::make_shared<FileHandle>(FileHandle::standard_input()),
              std::make_shared<FileHandle>(FileHandle::standard_output()),
              std::make_shared<FileHandle>(FileHandle::standard_error())};
}

int Shell::run_command_line(const std::string& text) {
  // The command line arrives as text; the interpreter works in the console's code page.
  run_line(to_console(text), nullptr);
  return exit_code_.value_or(errorlevel_);
}

int Shell::run_interactive() {
  while (auto line = read_line()) {
    if (run_line(*line, nullptr) == Flow::leave_all) break;
  }
  return exit_code_.value_or(errorlevel_);
}

PercentScope Shell::percent_scope(const Frame* frame) {
  PercentScope scope;
  scope.batch = frame != nullptr;
  scope.variable = [this](std::string_view name) { return lookup(name); };
  if (frame) {
    scope.args = &frame->args;
    scope.all_args = frame->all_args;
    scope.batch_file = frame->path;
  }
  scope.modify = [this](std::string_view value, std::string_view mods) { return path_modifiers(value, mods); };
  return scope;
}

Shell::Flow Shell::run_line(const std::string& raw, Frame* frame) {
  PercentScope scope = percent_scope(frame);
  std::string line = expand_percent(raw, scope);
  MoreLines more = [&]() -> std::optional<std::string> {
    if (!frame || frame->next >= frame->lines->size()) return std::nullopt;
    return expand_percent((*frame->lines)[frame->next++], scope);
  };
  auto parsed = parse_command_line(line, more);
  if (!parsed) {
    write_err(parsed.error() + "\r\n");
    errorlevel_ = 255;
    return Flow::leave_all;  // a syntax error ends every batch file being run
  }
  const Command& c = **parsed;
  if (echo_on_ && frame && !c.quiet && c.kind != Command::empty) {
    std::string_view shown = trim_left(line);
    while (shown.starts_with('@')) shown = trim_left(shown.substr(1));
    write_out("\r\n" + to_console(windows_cwd()) + ">" + std::string(shown) + "\r\n");
  }
  return execute(c, {});
}

Shell::Flow Shell::run_frame(Frame& frame) {
  frames_.push_back(&frame);
  bool was_batch = batch_mode_;
  batch_mode_ = true;
  Flow result = Flow::go_on;
  while (frame.next < frame.lines->size()) {
    const std::string raw = (*frame.lines)[frame.next++];
    if (is_label_line(raw)) continue;
    Flow f = run_line(raw, &frame);
    if (f == Flow::leave_frame) break;
    if (f == Flow::leave_all) {
      result = Flow::leave_all;
      break;
    }
  }
  end_local_to(frame.locals_at_start);
  frames_.pop_back();
  batch_mode_ = was_batch;
  return result;
}

Shell::Flow Shell::run_batch(const std::string& file, const std::string& written, const std::string& arguments,
                             bool as_call) {
  auto resolved = resolve(file);
  if (!resolved) return refuse(resolved.error());
  fs::path host = *resolved;
  auto bytes = platform::read_file(host.string());
  if (!bytes) return fail("The system cannot find the path specified.", 1);
  auto lines = std::make_shared<const std::vector<std::string>>(split_lines(*bytes));
  std::string path = to_console(platform::windows_path_of(host));
  std::vector<std::string> args = {written};
  for (auto& a : split_batch_arguments(arguments)) args.push_back(std::move(a));
  std::string all(trim_left(arguments));
  if (!as_call && !frames_.empty()) {
    // Without CALL the running batch file is left for good: its frame runs the new file instead.
    Frame& f = *frames_.back();
    f.path = path;
    f.lines = lines;
    f.next = 0;
    f.args = std::move(args);
    f.all_args = std::move(all);
    return Flow::jumped;
  }
  Frame frame{path, lines, 0, std::move(args), std::move(all), locals_.size()};
  Flow f = run_frame(frame);
  last_ok_ = errorlevel_ == 0;
  return f == Flow::leave_all ? Flow::leave_all : Flow::go_on;
}

// ---- commands ----

std::string Shell::substitute(std::string_view text, const Bindings& vars) {
  std::string out = expand_for_variables(
      text, vars, [this](std::string_view value, std::string_view mods) { return path_modifiers(value, mods); });
  if (delayed_) out = expand_delayed(out, [this](std::string_view name) { return lookup(name); });
  return out;
}

Shell::Flow Shell::execute(const Command& c, const Bindings& vars) {
  switch (c.kind) {
    case Command::empty:
      return Flow::go_on;
    case Command::simple:
      return execute_simple(c, vars);
    case Command::block:
      return with_redirections(c.redirections, vars, [&] { return execute(*c.parts[0], vars); });
    case Command::sequence: {
      Flow f = execute(*c.parts[0], vars);
      return f != Flow::go_on ? f : execute(*c.parts[1], vars);
    }
    case Command::and_then:
    case Command::or_else: {
      Flow f = execute(*c.parts[0], vars);
      if (f != Flow::go_on) return f;
      bool run_right = c.kind == Command::and_then ? last_ok_ : !last_ok_;
      return run_right ? execute(*c.parts[1], vars) : Flow::go_on;
    }
    case Command::pipe: {
      // The left side runs to its end into a file that the right side then reads.
      fs::path buffer = platform::machine_root() / ("pipe-" + std::to_string(platform::current_pid()) + ".tmp");
      Streams saved = streams_;
      auto sink = FileHandle::open_write(buffer.string(), false);
      if (!sink) return fail("The process tried to write to a nonexistent pipe.", 1);
      streams_.out = std::make_shared<FileHandle>(std::move(*sink));
      Flow f = execute(*c.parts[0], vars);
      streams_ = saved;
      if (f == Flow::go_on) {
        auto source = FileHandle::open_read(buffer.string());
        if (source) streams_.in = std::make_shared<FileHandle>(std::move(*source));
        f = execute(*c.parts[1], vars);
        streams_ = saved;
      }
      (void)platform::remove_file(buffer.string());
      return f;
    }
    case Command::if_command:
      return run_if(c, vars);
    case Command::for_command:
      return run_for(c, vars);
  }
  return Flow::go_on;
}

Shell::Flow Shell::execute_simple(const Command& c, const Bindings& vars) {
  std::string text = substitute(c.text, vars);
  size_t start = 0;
  while (start < text.size() && is_argument_delimiter(text[start])) ++start;
  text.erase(0, start);
  if (text.empty()) return with_redirections(c.redirections, vars, [] { return Flow::go_on; });

  // An internal command's name ends at a delimiter or at the characters cmd lets follow it directly.
  size_t end = 0;
  while (end < text.size() && !is_argument_delimiter(text[end]) && std::string_view("/(.+:\\[]\"").find(text[end]) == std::string_view::npos)
    ++end;
  auto builtin = builtins().find(core::ascii_lower(std::string_view(text).substr(0, end)));
  if (builtin != builtins().end()) {
    std::string args = text.substr(end);
    Builtin handler = builtin->second;
    return with_redirections(c.redirections, vars, [&] { return (this->*handler)(args); });
  }
  size_t stop = first_word_end(text);
  std::string written = text.substr(0, stop);
  return with_redirections(c.redirections, vars, [&] { return run_external(written, text.substr(stop)); });
}

Shell::Flow Shell::with_redirections(const std::vector<Redirection>& redirections, const Bindings& vars,
                                     const std::function<Flow()>& body) {
  if (redirections.empty()) return body();
  Streams saved = streams_;
  auto slot = [&](int handle) -> std::shared_ptr<FileHandle>* {
    return handle == 0 ? &streams_.in : handle == 1 ? &streams_.out : handle == 2 ? &streams_.err : nullptr;
  };
  for (const auto& r : redirections) {
    auto* target = slot(r.handle);
    if (r.kind == Redirection::duplicate) {
      if (target && slot(r.source)) *target = *slot(r.source);
      continue;
    }
    std::string name = to_text(substitute(r.target, vars));
    std::string lower = core::ascii_lower(name);
    bool null_device = lower == "nul" || lower == "nul:";
    auto file = null_device ? Resolved() : resolve(name);
    if (!file) {
      streams_ = saved;
      return refuse(file.error());
    }
    std::expected<FileHandle, std::string> opened =
        null_device                   ? FileHandle::null_device(r.kind == Redirection::read)
        : r.kind == Redirection::read ? FileHandle::open_read(file->string())
                                      : FileHandle::open_write(file->string(), r.kind == Redirection::append);
    if (!opened) {
      streams_ = saved;
      return fail(r.kind == Redirection::read ? "The system cannot find the file specified."
                                              : "The system cannot find the path specified.",
                  1);
    }
    if (target) *target = std::make_shared<FileHandle>(std::move(*opened));
  }
  Flow f = body();
  streams_ = saved;
  return f;
}

std::optional<std::string> Shell::batch_file_named(std::string_view written) const {
  std::string program = to_text(unquoted(written));
  std::vector<std::string> candidates = {program};
  if (core::file_name_of(program).find('.') == std::string_view::npos) candidates = {program + ".bat", program + ".cmd"};
  for (const auto& candidate : candidates)
    if (auto file = resolve(candidate); file && is_batch_name(candidate) && platform::is_regular_file(file->string()))
      return candidate;
  return std::nullopt;
}

Shell::Flow Shell::run_external(const std::string& written, const std::string& arguments) {
  if (auto batch = batch_file_named(written)) return run_batch(*batch, written, arguments, /*as_call=*/false);
  std::string program = to_text(unquoted(written));
  auto not_recognized = [&] {
    return fail("'" + unquoted(written) + "' is not recognized as an internal or external command,\r\n"
                "operable program or batch file.", 9009);
  };
  bool tool = platform::is_windows_tool(program);
  auto file = tool ? Resolved() : resolve(program);
  if (!file) return refuse(file.error());
  if (is_batch_name(program)) return not_recognized();
  platform::ChildCommand child;
  if (tool) {
    child.program = program;
  } else if (platform::is_regular_file(file->string())) {
    child.program = file->string();
  } else {
    return not_recognized();
  }
  child.command_line = to_text(written + arguments);
  child.options.in = child.options.out = child.options.err = platform::Stdio::handle;
  child.options.in_handle = streams_.in->fd();
  child.options.out_handle = streams_.out->fd();
  child.options.err_handle = streams_.err->fd();
  child.options.working_dir = cwd_.string();
  child.options.env = child_environment();
  auto proc = platform::spawn(child);
  if (!proc) return fail(to_console(proc.error()), 9009);
  errorlevel_ = proc->wait();
  last_ok_ = errorlevel_ == 0;
  return Flow::go_on;
}

std::vector<std::pair<std::string, std::string>> Shell::child_environment() const {
  auto env = env_.all();
  // Variables removed in the script must not come back from this process's own Windows environment.
  for (const auto& [name, value] : platform::windows_environment())
    if (!env_.get(name)) env.emplace_back(name, "");
  env.emplace_back("QUORVANT_CODEPAGE", std::to_string(code_page_));
  return env;
}

// ---- code page, paths and the console ----

std::string Shell::to_text(std::string_view bytes) const {
  if (code_page_ == 65001) return core::decode_utf8_lossy(bytes);
  if (code_page_ == 1251) return core::decode_cp1251(bytes);
  if (code_page_ == 437) return core::decode_cp437(bytes);
  return core::decode_cp866(bytes);
}

std::string Shell::to_console(std::string_view text) const {
  return code_page_ == 866 ? core::encode_cp866(text) : std::string(text);
}

std::optional<std::string> Shell::lookup(std::string_view name) {
  if (auto v = env_.get(name)) return to_console(*v);
  std::string key = upper_ascii(name);
  if (key == "ERRORLEVEL") return std::to_string(errorlevel_);
  if (key == "CD") return to_console(windows_cwd());
  if (key == "RANDOM") {
    static std::mt19937 rng{std::random_device{}()};
    return std::to_string(rng() % 32768);
  }
  if (key == "DATE") return platform::format_local_time(std::chrono::system_clock::now(), "%d.%m.%Y");
  if (key == "TIME") return platform::format_local_time(std::chrono::system_clock::now(), "%H:%M:%S") + ",00";
  if (key == "CMDEXTVERSION") return "2";
  return std::nullopt;
}

Shell::Resolved Shell::resolve(std::string_view path_text) const {
  return platform::stand_in_host_path(unquoted(path_text), cwd_);
}

Shell::Flow Shell::refuse(platform::PathRefusal refusal) {
  switch (refusal) {
    case platform::PathRefusal::bad_name:
      return fail("The filename, directory name, or volume label syntax is incorrect.", 1);
    case platform::PathRefusal::network:
      return fail("The network path was not found.", 1);
    case platform::PathRefusal::outside:
      break;
  }
  return fail("Access is denied.", 1);
}

std::string Shell::windows_cwd() const { return platform::windows_path_of(cwd_); }

std::string Shell::path_modifiers(std::string_view value, std::string_view modifiers) const {
  std::string text = unquoted(value);
  if (modifiers.empty() || text.empty()) return to_console(to_text(text));
  auto resolved = resolve(to_text(text));
  if (!resolved) return to_console(to_text(text));  // a path the machine has not: as written
  fs::path host = *resolved;
  std::string full = platform::windows_path_of(host);
  size_t sep = full.find_last_of("\\/");
  std::string folder = sep == std::string::npos ? "" : full.substr(0, sep + 1);
  std::string file = sep == std::string::npos ? full : full.substr(sep + 1);
  size_t dot = file.rfind('.');
  std::string drive = core::is_windows_path(folder) ? folder.substr(0, 2) : "";
  std::string out;
  auto has = [&](char m) { return modifiers.find(m) != std::string_view::npos; };
  bool whole = has('f') || has('s');
  if (whole || has('d')) out += drive;
  if (whole || has('p')) out += folder.substr(drive.size());
  if (whole || has('n')) out += dot == std::string::npos ? file : file.substr(0, dot);
  if (whole || has('x')) out += dot == std::string::npos ? "" : file.substr(dot);
  if (has('z')) {
    auto size = platform::file_size(host.string());
    out = (size ? std::to_string(*size) : std::string()) + (out.empty() ? "" : " " + out);
  }
  return to_console(out);
}

void Shell::write_out(std::string_view bytes) { (void)streams_.out->write(bytes); }
void Shell::write_err(std::string_view bytes) { (void)streams_.err->write(bytes); }

std::optional<std::string> Shell::read_line() {
  std::string line;
  bool any = false;
  for (int c; (c = read_char()) >= 0;) {
    any = true;
    if (c == '\n') break;
    line += static_cast<char>(c);
  }
  if (!any) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

int Shell::read_char() {
  char c;
  auto n = streams_.in->read(&c, 1);
  return n && *n == 1 ? static_cast<unsigned char>(c) : -1;
}

Shell::Flow Shell::fail(std::string_view message, int errorlevel) {
  write_err(std::string(message) + "\r\n");
  errorlevel_ = errorlevel;
  last_ok_ = false;
  return Flow::go_on;
}

void Shell::end_local_to(size_t depth) {
  while (locals_.size() > depth) {
    env_ = std::move(locals_.back().env);
    delayed_ = locals_.back().delayed;
    cwd_ = std::move(locals_.back().cwd);
    locals_.pop_back();
  }
}

}  // namespace winsim
