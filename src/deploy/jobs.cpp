#include "deploy/jobs.h"

#include <condition_variable>
#include <mutex>
#include <system_error>

#include "core/line_buffer.h"
#include "core/text.h"
#include "core/try.h"
#include "deploy/line_protocol.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "shell/background.h"
#include "shell/events.h"
#include "shell/powershell.h"
#include "tweaks/runner.h"

namespace quorvant::deploy {
namespace {

using namespace std::chrono_literals;

constexpr size_t READ_BUFFER = 8192;

struct KindInfo {
  std::string_view refusal;
  std::string_view event;
  std::string_view end_text;
};

KindInfo kind_info(JobKind kind) {
  switch (kind) {
    case JobKind::driver: return {"Модуль драйверов уже работает", "driver-event", "Прервано"};
    case JobKind::iso: return {"Загрузка уже идёт", "iso-event", "Загрузка прервана"};
    case JobKind::image: return {"Сборка уже идёт", "image-event", "Сборка прервана"};
    case JobKind::usb: break;
  }
  return {"Запись уже идёт", "usb-event", "Запись прервана"};
}

Json end_payload(JobKind kind) {
  std::string text(kind_info(kind).end_text);
  switch (kind) {
    case JobKind::driver: return to_json(ScriptMessage{.kind = MessageKind::fail, .text = text});
    case JobKind::image: return to_json(ImageMessage{.kind = MessageKind::fail, .text = text});
    case JobKind::iso:
    case JobKind::usb: break;
  }
  return to_json(ProgressMessage{.kind = MessageKind::fail, .text = text});
}

// Lives until the process ends (never destroyed), so a reader never outlives its slot.
struct JobSlot {
  std::mutex mutex;
  std::condition_variable cleared;
  std::optional<platform::Process> process;  // guarded by mutex
  shell::PrivateFiles script;                 // guarded by mutex; the running job's script copy
  std::optional<shell::JobId> reader;         // guarded by mutex; the last job's reader
};

JobSlot& slot_of(JobKind kind) {
  static auto* slots = new JobSlot[4];
  return slots[static_cast<int>(kind)];
}

template <class Message>
std::optional<LineEvent> as_event(const std::optional<Message>& message) {
  if (!message) return std::nullopt;
  return LineEvent{to_json(*message), is_final(message->kind)};
}

// Feeds the complete lines of `lines` (at the end also an unfinished last one) to the rule,
// emitting each event. False at a line that is not valid UTF-8: the reading ends there.
bool take_lines(core::LineBuffer& lines, bool at_end, const LineRule& rule, std::string_view event, bool& finished) {
  for (;;) {
    auto line = lines.next_line();
    if (!line && at_end) line = lines.last_line();
    if (!line) return true;
    if (!core::is_valid_utf8(*line)) return false;
    if (auto e = rule(*line)) {
      finished = finished || e->finished;
      (void)shell::emit_event(event, e->payload);
    }
  }
}

// Reads until the output ends, a read fails, a line is not valid UTF-8, or the grace after the
// script's own exit has passed (a descendant that keeps the pipe must not hold the job).
bool read_output(platform::Pipe& pipe, const platform::Process& process, const LineRule& rule,
                 std::string_view event) {
  bool finished = false;
  core::LineBuffer lines;
  char chunk[READ_BUFFER];
  std::optional<platform::MonoTime> grace_end;
  for (;;) {
    if (!grace_end && process.wait_exit_unreaped(0ms))
      grace_end = platform::monotonic_now() + std::chrono::milliseconds(tweaks::PIPE_GRACE_MS);
    auto wait = 100ms;
    if (grace_end) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*grace_end - platform::monotonic_now());
      if (left.count() <= 0) break;
      wait = std::min(wait, left);
    }
    if (!pipe.wait_readable(wait)) continue;
    auto n = pipe.read(chunk, sizeof chunk);
    if (!n || *n == 0) break;
    lines.append({chunk, *n});
    if (!take_lines(lines, false, rule, event, finished)) return finished;
  }
  take_lines(lines, true, rule, event, finished);
  return finished;
}

void reader(JobKind kind, platform::Pipe pipe, const platform::Process* process, LineRule rule) {
  JobSlot& slot = slot_of(kind);
  bool finished = read_output(pipe, *process, rule, kind_info(kind).event);
  pipe.close();
  process->wait_exit_unreaped();  // the slot still holds it, so a cancel can reach it
  {
    std::lock_guard lock(slot.mutex);
    slot.process->wait();  // reaps: only now may the id be reused
    slot.process.reset();
    slot.script.release();
  }
  slot.cleared.notify_all();
  if (!finished) (void)shell::emit_event(kind_info(kind).event, end_payload(kind));
}

}  // namespace

LineRule standard_rule(JobKind kind) {
  switch (kind) {
    case JobKind::driver: return [](std::string_view l) { return as_event(parse_script_line(l)); };
    case JobKind::iso: return [](std::string_view l) { return as_event(iso_line(l)); };
    case JobKind::image: return [](std::string_view l) { return as_event(image_line(l)); };
    case JobKind::usb: break;
  }
  return [](std::string_view l) { return as_event(usb_line(l)); };
}

std::string_view job_event(JobKind kind) { return kind_info(kind).event; }

std::expected<void, std::string> start_job(JobStart start) {
  JobSlot& slot = slot_of(start.kind);
  std::lock_guard lock(slot.mutex);
  // Refused at once while the last job's script still exits: this may run on the window's thread.
  if (slot.process) return std::unexpected(std::string(kind_info(start.kind).refusal));
  PreparedJob prepared = TRY(start.prepare());
  auto command = shell::powershell_command(prepared.text);
  command.options.out = platform::Stdio::pipe;
  command.options.err = platform::Stdio::null;
  command.options.in = platform::Stdio::null;
  command.options.env = std::move(start.env);
  platform::Process process = TRY(platform::spawn(command));
  platform::Pipe output = std::move(process.stdout_pipe());
  if (!output.is_open()) return std::unexpected(std::string("нет вывода"));
  slot.process = std::move(process);
  slot.script = std::move(prepared.files);
  const platform::Process* running = &*slot.process;
  try {
    slot.reader = shell::start_background(
        std::string(kind_info(start.kind).event) + " reader",
        [kind = start.kind, output = std::move(output), running, rule = std::move(start.rule)](std::stop_token) mutable {
          reader(kind, std::move(output), running, std::move(rule));
        });
  } catch (const std::system_error& e) {
    slot.process->kill_tree();
    slot.process->wait();
    slot.process.reset();
    slot.script.release();
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

void cancel_job(JobKind kind) {
  JobSlot& slot = slot_of(kind);
  std::lock_guard lock(slot.mutex);
  if (!slot.process) return;
  platform::ChildCommand taskkill{"taskkill.exe", "taskkill.exe /T /F /PID " + std::to_string(slot.process->pid()), {}};
  if (auto child = platform::spawn(taskkill)) child->wait();
}

bool job_running(JobKind kind) {
  JobSlot& slot = slot_of(kind);
  std::lock_guard lock(slot.mutex);
  return slot.process.has_value();
}

bool wait_job_finished(JobKind kind, std::chrono::milliseconds timeout) {
  JobSlot& slot = slot_of(kind);
  std::unique_lock lock(slot.mutex);
  if (!slot.cleared.wait_for(lock, timeout, [&] { return !slot.process; })) return false;
  if (slot.reader) shell::wait_background(*slot.reader);  // it takes no lock after clearing the slot
  return true;
}

}  // namespace quorvant::deploy
