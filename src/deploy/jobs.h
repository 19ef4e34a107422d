// Long script jobs: one slot per kind (one job of a kind at a time), the start sequence, the
// reader thread that turns output lines into events, and cancellation.
// Lock order: each slot has its own lock and no code holds two.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "shell/private_files.h"

namespace quorvant::deploy {

enum class JobKind { driver, iso, image, usb };

// One recognised output line: the event payload, and whether it finishes the job (done or fail).
struct LineEvent {
  Json payload;
  bool finished = false;
};
using LineRule = std::function<std::optional<LineEvent>(std::string_view line)>;

// The kind's own rule: parse_script_line, iso_line, image_line or usb_line.
LineRule standard_rule(JobKind kind);

// "driver-event", "iso-event", "image-event", "usb-event".
std::string_view job_event(JobKind kind);

// What a job runs: its command text, and the checked copy of its script that the text names,
// held until the job's process has ended.
struct PreparedJob {
  PreparedJob(std::string command_text) : text(std::move(command_text)) {}  // a text alone: nothing to hold
  PreparedJob(std::string command_text, shell::PrivateFiles script) : text(std::move(command_text)), files(std::move(script)) {}
  std::string text;
  shell::PrivateFiles files;
};

struct JobStart {
  JobKind kind;
  // Runs after the busy check, under the slot lock: checks the command's arguments, locates the
  // script and returns what to run, or the error the command fails with.
  std::function<std::expected<PreparedJob, std::string>()> prepare;
  // Added to PowerShell's environment (the image builder's password).
  std::vector<std::pair<std::string, std::string>> env;
  LineRule rule;
};

// Starts the job: refused with the kind's text while one runs; else prepare, start PowerShell
// with its output piped (error and input on the null device), store it in the slot and start the
// reader, which emits one event per recognised line and, when neither done nor fail came, the
// kind's end text as a fail event after the process ended. Errors: the refusal, prepare's text,
// the system's text, "нет вывода". Safe on any thread; returns at once.
std::expected<void, std::string> start_job(JobStart start);

// Kills the running job's process tree with taskkill.exe /T /F /PID (waited for, outcome
// ignored); nothing when the slot is empty. The reader then ends the job. Safe on any thread.
void cancel_job(JobKind kind);

// True while the kind's slot holds a process.
bool job_running(JobKind kind);

// Waits until the kind's slot is empty and the reader of its last job has emitted everything;
// false when `timeout` passed first. For tests, which must not race the reader.
bool wait_job_finished(JobKind kind, std::chrono::milliseconds timeout);

}  // namespace quorvant::deploy
