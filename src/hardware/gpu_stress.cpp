#include "hardware/gpu_stress.h"

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

#include "core/json.h"
#include "core/text.h"
#include "core/try.h"
#include "hardware/gpu_tester.h"
#include "hardware/timing.h"
#include "hardware/tool_output.h"
#include "shell/background.h"
#include "shell/events.h"

namespace quorvant::hardware {
namespace {

// One started tool. Its process is reaped only by its reader; `reaped` (under `mutex`) tells the
// others that its id may be reused, so nobody looks at or kills that id any more.
struct ToolRun {
  platform::Process process;
  shell::PrivateFiles program;  // the checked copy it runs from
  platform::Pipe input;
  int pid = -1;
  std::mutex mutex;
  std::condition_variable_any reaped_changed;
  bool reaped = false;
};

// Lock order: the slot's lock before a run's lock.
struct GpuRunSlot {
  std::mutex mutex;
  std::shared_ptr<ToolRun> run;
};

GpuRunSlot& gpu_run_slot() {
  static GpuRunSlot s;
  return s;
}

void kill_run(ToolRun& run) {
  std::lock_guard lock(run.mutex);
  if (!run.reaped) platform::kill_process_tree(run.pid);
}

bool run_alive(ToolRun& run) {
  std::lock_guard lock(run.mutex);
  return !run.reaped && platform::process_running(run.pid);
}

void emit_stress(const Json& value) { (void)shell::emit_event("gpu-stress-event", value); }

std::string exit_code_text(int code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(static_cast<std::uint32_t>(code)));
  return text;
}

bool is_done_line(const Json& value) {
  return value.is_object() && value.contains("ev") && value["ev"].is_string() && value["ev"] == "done";
}

// Sends the tool's lines until its output ends or a line is not valid UTF-8; true when one of them was a "done" line.
bool relay_lines(ToolRun& run, platform::Pipe& output) {
  ToolOutput reader(output);
  bool done = false;
  std::string line;
  for (;;) {
    auto status = reader.next(line);
    if (status == ToolOutput::Status::error) kill_run(run);  // nothing more can be read from it
    if (status != ToolOutput::Status::line || !core::is_valid_utf8(line)) break;
    auto value = tool_json(line);
    if (!value) continue;  // not JSON: skipped, reading goes on
    done = done || is_done_line(*value);
    emit_stress(*value);
  }
  output.close();
  return done;
}

// The reader of one run; waits for its tool without holding the slot's lock.
void read_run(const std::shared_ptr<ToolRun>& run, platform::Pipe output, std::stop_token stop) {
  // Asked to stop by the owner of background work: the tool goes, so its output ends.
  std::stop_callback end_tool(stop, [&run] { kill_run(*run); });
  bool done = relay_lines(*run, output);
  bool current;
  {
    std::lock_guard lock(gpu_run_slot().mutex);
    current = gpu_run_slot().run == run;
  }
  std::optional<int> code;
  if (current) (void)run->process.wait_exit_unreaped();
  {
    std::lock_guard lock(run->mutex);
    run->reaped = true;
  }
  run->reaped_changed.notify_all();
  if (current) code = run->process.wait();
  if (done) return;
  emit_stress(Json{{"ev", "done"}, {"reason", "crash"}, {"msg", code ? "код " + exit_code_text(*code) : ""}});
}

// Ends the run's tool when it is still there once the grace time has passed (or at once when the
// job is asked to stop).
void end_after_grace(const std::shared_ptr<ToolRun>& run, std::stop_token stop) {
  auto grace = hw_timing().tool_stop_grace;
  std::unique_lock lock(run->mutex);
  if (run->reaped_changed.wait_for(lock, stop, grace, [&] { return run->reaped; })) return;
  lock.unlock();
  kill_run(*run);
}

}  // namespace

std::expected<Json, std::string> gpu_list_body() {
  auto output = TRY(run_gpu_tester_list());
  auto value = tool_json(output);
  if (!value) return std::unexpected("тестер видеокарты не ответил");
  return std::move(*value);
}

std::expected<void, std::string> gpu_start_body(const GpuStressArgs& args) {
  std::uint64_t seconds = 0;
  if (__builtin_mul_overflow(args.minutes, std::uint64_t{60}, &seconds)) return std::unexpected("слишком долгий тест");
  std::lock_guard lock(gpu_run_slot().mutex);
  if (gpu_run_slot().run && run_alive(*gpu_run_slot().run)) return std::unexpected("тест видеокарты уже идёт");
  RunningTester tester = TRY(start_gpu_tester({seconds, args.mode, args.load, args.vram, args.adapter}));
  auto run = std::make_shared<ToolRun>();
  run->pid = tester.process.pid();
  run->input = std::move(tester.process.stdin_pipe());
  platform::Pipe output = std::move(tester.process.stdout_pipe());
  run->process = std::move(tester.process);
  run->program = std::move(tester.program);
  gpu_run_slot().run = run;
  shell::start_background("gpu-stress-reader",
                          [run, output = std::move(output)](std::stop_token stop) mutable { read_run(run, std::move(output), stop); });
  return {};
}

void gpu_stop_body() {
  std::lock_guard lock(gpu_run_slot().mutex);
  auto run = gpu_run_slot().run;
  if (!run) return;
  (void)run->input.write("stop\n");
  if (!run_alive(*run)) return;
  shell::start_background("gpu-stress-stop", [run](std::stop_token stop) { end_after_grace(run, stop); });
}

}  // namespace quorvant::hardware
