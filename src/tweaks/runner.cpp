#include "tweaks/runner.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/command_line.h"
#include "core/line_buffer.h"
#include "core/path_text.h"
#include "core/text.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "shell/payloads.h"
#include "shell/private_files.h"
#include "tweaks/explorer_restart.h"
#include "tweaks/registry_backup.h"
#include "tweaks/run_options.h"

namespace quorvant::tweaks {
namespace {

using namespace std::chrono_literals;

constexpr const char* FAILURE_MARKERS[] = {"[не вышло]", "ERROR:", "ОШИБКА"};
constexpr const char* PROMPTS[] = {"Press any key", "Для продолжения нажмите"};
constexpr size_t READ_BUFFER = 8192;
constexpr const char* CONSOLE_TITLE = "Кворвант";

// The lines of both output pipes, in the order they arrive.
class LineChannel {
 public:
  explicit LineChannel(int senders) : open_(senders) {}
  void send(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    ready_.notify_one();
  }
  void close_sender() {
    std::lock_guard lock(mutex_);
    --open_;
    ready_.notify_one();
  }
  // The next line, or nothing when every sender has closed or `deadline` has passed.
  std::optional<std::string> receive(platform::MonoTime deadline) {
    std::unique_lock lock(mutex_);
    ready_.wait_until(lock, deadline, [&] { return !lines_.empty() || open_ == 0; });
    if (lines_.empty()) return std::nullopt;
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }
  bool closed() {
    std::lock_guard lock(mutex_);
    return open_ == 0 && lines_.empty();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> lines_;
  int open_;
};

std::string decode_line(std::string_view bytes) {
  std::string text = core::decode_console_output(bytes);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Reads `pipe` to its end (or until `stop`), sending each line, the last one even without a line feed.
void read_child_lines(platform::Pipe& pipe, LineChannel& channel, const std::atomic<bool>& stop) {
  core::LineBuffer lines;
  char buffer[READ_BUFFER];
  while (!stop) {
    if (!pipe.wait_readable(50ms)) continue;
    auto n = pipe.read(buffer, sizeof buffer);
    if (!n || *n == 0) break;
    lines.append({buffer, *n});
    while (auto line = lines.next_line()) channel.send(decode_line(*line));
  }
  if (auto last = lines.last_line()) channel.send(decode_line(*last));
  pipe.close();
  channel.close_sender();
}

// Removes every pause prompt from a line; the rest of the line stays (a prompt printed without a
// line end shares its line with whatever comes next, another prompt included). Nothing left: no line.
std::optional<std::string> without_prompt(std::string line) {
  bool removed = false;
  for (const char* prompt : PROMPTS) {
    for (size_t at; (at = line.find(prompt)) != std::string::npos;) {
      size_t dots = line.find(". . .", at);
      size_t end = dots == std::string::npos ? line.size() : dots + 5;
      if (end < line.size() && line[end] == ' ') ++end;
      line.erase(at, end - at);
      removed = true;
    }
  }
  if (removed && core::trim_unicode(line).empty()) return std::nullopt;
  return line;
}

bool has_failure_marker(const std::string& line) {
  for (const char* marker : FAILURE_MARKERS)
    if (line.find(marker) != std::string::npos) return true;
  return false;
}

std::string script_folder(const std::string& script) { return std::string(core::parent_of(script)); }

// A run that ends before anything starts. The sink hears why, so the page can show it.
RunOutcome early_end(const LineSink& sink, std::string message) {
  sink(message);
  RunOutcome outcome;
  outcome.failed = 1;
  outcome.output.push_back(std::move(message));
  return outcome;
}

void not_started(const LineSink& sink, const std::string& error, RunOutcome& outcome) {
  std::string line = "не запустилось: " + error;
  sink(line);
  outcome.output.push_back(std::move(line));
}

void run_hidden(platform::ChildCommand command, const LineSink& sink, RunOutcome& outcome) {
  command.options.in = platform::Stdio::null;
  command.options.out = platform::Stdio::pipe;
  command.options.err = platform::Stdio::pipe;
  auto proc = platform::spawn(command);
  if (!proc) return not_started(sink, proc.error(), outcome);
  LineChannel channel(2);
  std::atomic<bool> stop{false};
  std::jthread out_reader([&] { read_child_lines(proc->stdout_pipe(), channel, stop); });
  std::jthread err_reader([&] { read_child_lines(proc->stderr_pipe(), channel, stop); });

  auto deliver = [&](std::string line) {
    if (auto kept = without_prompt(std::move(line))) {
      sink(*kept);
      outcome.output.push_back(std::move(*kept));
    }
  };
  // Until both pipes close, or the grace after the script's own end runs out (checked after every
  // line too, so a program that keeps printing cannot hold the run).
  std::optional<platform::MonoTime> grace_end;
  while (!channel.closed()) {
    if (auto line = channel.receive(platform::monotonic_now() + 100ms)) deliver(std::move(*line));
    if (!grace_end && proc->wait_for(0ms)) grace_end = platform::monotonic_now() + std::chrono::milliseconds(PIPE_GRACE_MS);
    if (grace_end && platform::monotonic_now() >= *grace_end) break;
  }
  stop = true;
  out_reader.join();
  err_reader.join();
  while (auto line = channel.receive(platform::monotonic_now())) deliver(std::move(*line));
  outcome.code = proc->wait();
}

// The launch file goes beside the script's copy, where only this program writes: cmd's start
// runs what was written there.
void run_interactive(const std::string& script, shell::PrivateFiles& files, std::vector<std::pair<std::string, std::string>> env,
                     const LineSink& sink, RunOutcome& outcome) {
  constexpr std::string_view LAUNCH_FILE = "launch.cmd";
  auto launch = files.add(LAUNCH_FILE, "@chcp 65001 >nul\r\n@call \"" + script + "\"\r\n");
  if (!launch) {
    std::string line = "не удалось записать " + core::join_path(files.folder(), LAUNCH_FILE) + ": " + launch.error();
    sink(line);
    outcome.output.push_back(std::move(line));
    return;
  }
  sink("Открыто окно консоли: твику нужно ввести данные. Когда закончишь, закрой окно.");
  platform::ChildCommand command{"cmd.exe",
                                 std::string("cmd.exe /d /s /c \"start \"") + CONSOLE_TITLE + "\" /wait \"" + *launch + "\"\"",
                                 {}};
  command.options.in = command.options.out = command.options.err = platform::Stdio::inherit;
  command.options.working_dir = script_folder(script);
  command.options.env = std::move(env);
  auto proc = platform::spawn(command);
  if (!proc) return not_started(sink, proc.error(), outcome);
  outcome.code = proc->wait();
}

}  // namespace

RunOutcome run_tweak_action(const Tweak& tweak, std::string_view action, const LineSink& sink,
                            const std::map<std::string, std::string>& opts) {
  auto env = option_variables(opts);

  bool revert = action == "revert";
  if (revert && !tweak.revert) return early_end(sink, "у этого твика нет файла отката");
  const std::string& relative = revert ? *tweak.revert : tweak.apply;
  bool interactive = revert ? tweak.revert_interactive : tweak.apply_interactive;
  std::string named = core::strip_verbatim_prefix(core::join_path(tweak.base_dir, relative));
  if (!platform::is_regular_file(named)) return early_end(sink, "нет файла: " + named);
  // The unpacked payload is writable by any program of the user, and this one runs elevated: the
  // script is read once and checked, and a copy of those bytes where only this program writes is
  // what runs, in that folder.
  auto bytes = shell::read_payload_file(named);
  if (!bytes) return early_end(sink, "Скрипт твика не совпадает с пакетом программы, запуск отменён: " + bytes.error());
  auto copy = shell::private_copy(core::file_name_of(named), *bytes);
  if (!copy) return early_end(sink, "Скрипт твика не скопирован для запуска: " + copy.error());
  const std::string& script = copy->path;

  RunOutcome outcome;
  RegistryBackup backup = backup_registry_keys(tweak, action);
  if (backup.folder) {
    outcome.backup = backup.folder;
    sink("Файл сохранения реестра: " + *backup.folder);
  }
  if (backup.failure_line) {
    sink(*backup.failure_line);
    outcome.output.push_back(*backup.failure_line);
  }

  std::string extension = core::ascii_lower(core::file_name_of(script));
  bool is_reg = extension.size() > 4 && extension.ends_with(".reg");
  if (interactive) {
    run_interactive(script, copy->files, std::move(env), sink, outcome);
  } else {
    platform::ChildCommand command;
    if (is_reg) {
      command.program = "reg.exe";
      command.command_line = core::build_command_line({"reg.exe", "import", script}).value_or("");
    } else {
      command.program = "cmd.exe";
      command.command_line = "cmd.exe /d /s /c \"\"" + script + "\" 2>&1\"";
    }
    command.options.working_dir = script_folder(script);
    command.options.env = std::move(env);
    run_hidden(std::move(command), sink, outcome);
  }

  for (const auto& line : outcome.output) outcome.failed += has_failure_marker(line) ? 1 : 0;
  if (outcome.failed == 0 && outcome.code == 0 && tweak.restart_explorer) restart_explorer(sink);
  return outcome;
}

}  // namespace quorvant::tweaks
