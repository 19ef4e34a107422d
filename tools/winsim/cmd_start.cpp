// cmd.exe's START: a program or batch file in a console window of its own. The stand-in's console
// window is virtual: its input comes from consoles/input.txt of the machine root and what it shows
// is appended to consoles/<title>.log. With /B the program shares this console's streams instead
// (and so holds the pipes a caller may be reading).
#include "cmd_shell.h"
#include "cmd_text.h"
#include "core/json.h"
#include "core/text.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/machine_settings.h"
#include "platform/process.h"

namespace winsim {
namespace {

namespace core = quorvant::core;
namespace platform = quorvant::platform;
namespace fs = std::filesystem;

std::string file_name_for(std::string_view title) {
  std::string out;
  for (char c : title) out += std::string_view("<>:\"/\\|?*").find(c) == std::string_view::npos && static_cast<unsigned char>(c) >= 0x20 ? c : '_';
  return out.empty() ? "console" : out;
}

}  // namespace

Shell::Flow Shell::start(const std::string& args) {
  std::vector<std::string> words = split_words(args);
  size_t k = 0;
  std::string title;
  if (k < words.size() && words[k].starts_with('"')) {
    title = to_text(words[k].substr(1, words[k].size() >= 2 ? words[k].size() - 2 : 0));
    ++k;
  }
  bool wait = false, shared = false;
  fs::path dir = cwd_;
  for (; k < words.size() && words[k].starts_with('/'); ++k) {
    std::string flag = core::ascii_lower(words[k]);
    if (flag == "/wait") wait = true;
    else if (flag == "/b") shared = true;
    else if (flag == "/d" && k + 1 < words.size()) {
      auto chosen = resolve(to_text(words[++k]));
      if (!chosen) return refuse(chosen.error());
      dir = *chosen;
    }
  }
  if (k >= words.size()) return Flow::go_on;  // a new, empty console window
  std::string program = to_text(words[k]);
  std::string bare = unquoted(program);
  std::string rest;
  for (size_t r = k + 1; r < words.size(); ++r) rest += " " + to_text(words[r]);

  platform::ChildCommand child;
  std::string lower = core::ascii_lower(bare);
  bool tool = platform::is_windows_tool(bare);
  auto file = tool ? Resolved() : resolve(bare);
  if (!file) return refuse(file.error());
  if (lower.ends_with(".bat") || lower.ends_with(".cmd")) {
    child = {"cmd.exe", "cmd.exe /d /c \"\"" + platform::windows_path_of(*file) + "\"" + rest + "\"", {}};
  } else if (tool) {
    child = {bare, program + rest, {}};
  } else if (platform::is_regular_file(file->string())) {
    child = {file->string(), program + rest, {}};
  } else {
    return fail("The system cannot find the file " + to_console(bare) + ".", 1);
  }
  child.options.working_dir = dir.string();
  child.options.env = child_environment();

  std::shared_ptr<FileHandle> in = streams_.in, out = streams_.out, err = streams_.err;
  if (!shared) {
    fs::path consoles = platform::machine_root() / "consoles";
    (void)platform::create_directories(consoles.string());
    auto input = FileHandle::open_read((consoles / "input.txt").string());
    auto log = FileHandle::open_write((consoles / (file_name_for(title) + ".log")).string(), true);
    if (!input) input = FileHandle::null_device(true);
    if (!log || !input) return fail("Access is denied.", 1);
    in = std::make_shared<FileHandle>(std::move(*input));
    out = err = std::make_shared<FileHandle>(std::move(*log));
    child.options.env.emplace_back("QUORVANT_CONSOLE", "1");
  }
  child.options.in = child.options.out = child.options.err = platform::Stdio::handle;
  child.options.in_handle = in->fd();
  child.options.out_handle = out->fd();
  child.options.err_handle = err->fd();
  auto proc = platform::spawn(child);
  if (!proc) return fail(to_console(proc.error()), 1);
  if (!wait) {
    errorlevel_ = 0;
    last_ok_ = true;
    return Flow::go_on;
  }
  int code = proc->wait();
  // The user may close the console window instead of letting it end (a setting of the machine).
  auto settings = platform::machine_settings();
  if (!shared && settings->console_closed_code) code = *settings->console_closed_code;
  errorlevel_ = code;
  last_ok_ = code == 0;
  return Flow::go_on;
}

}  // namespace winsim
