// Fixture scripts: a tiny line language (not PowerShell) that lets tests reach every branch of a
// script reader through real children. After "# winsim-fixture" and an optional param() block,
// one directive per line:
//   out TEXT / outcrlf TEXT     a line to standard output ending in LF / CRLF
//   err TEXT                    a line to the error stream (standard output under " *>&1")
//   raw HEX                     bytes to standard output as they are
//   param NAME / env NAME       the bound parameter / the variable, as a line
//   repeat N TEXT               TEXT as N lines
//   errbytes N                  N bytes to the error stream
//   sleep MS                    pause
//   waitfile PATH               wait until PATH exists
//   pidfile PATH                write this process's id to PATH
//   holder MS PIDFILE           a grandchild in this process group holds the output for MS
//   orphan MS PIDFILE           the same from a grandchild that left the group
//   stamped N                   N lines "STEP i/N <steady clock in ns>" (for latency figures)
//   exit CODE                   end with CODE
#include <charconv>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "core/hex.h"
#include "engine_host.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "tool.h"

namespace winsim {
namespace {

std::uint64_t number(std::string_view text) {
  std::uint64_t n = 0;
  std::from_chars(text.data(), text.data() + text.size(), n);
  return n;
}

// Writes `pid` to the file `path` names, by the stand-in's path rule.
void write_pid(std::string_view path, int pid) {
  if (auto file = machine_file(path)) (void)quorvant::platform::write_file(file->string(), std::to_string(pid));
}

// Starts "sleep" holding our standard output and error; in our group or a group of its own.
void start_holder(std::string_view rest, bool same_group) {
  size_t blank = rest.find(' ');
  std::uint64_t ms = number(rest.substr(0, blank));
  std::string seconds = std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100) + std::to_string(ms % 100 / 10) + std::to_string(ms % 10);
  quorvant::platform::ChildCommand child{"sleep", "sleep " + seconds, {}};
  child.options.out = quorvant::platform::Stdio::inherit;
  child.options.err = quorvant::platform::Stdio::inherit;
  child.options.new_process_group = !same_group;
  auto proc = quorvant::platform::spawn(child);
  if (proc && blank != std::string_view::npos) write_pid(rest.substr(blank + 1), proc->pid());
}

// Runs one directive; returns the exit code when it ends the script.
std::optional<int> run_directive(std::string_view word, std::string_view rest, const EngineCall& call) {
  if (word == "out") out(std::string(rest) + "\n");
  else if (word == "outcrlf") out(std::string(rest) + "\r\n");
  else if (word == "err") call.streams.raw_error(std::string(rest) + "\n");
  else if (word == "raw") out(quorvant::core::from_hex(rest).value_or(""));
  else if (word == "param") out(call.text(rest) + "\n");
  else if (word == "env") out(quorvant::platform::get_env(rest).value_or("") + "\n");
  else if (word == "repeat") {
    size_t blank = rest.find(' ');
    std::string line = std::string(blank == std::string_view::npos ? "" : rest.substr(blank + 1)) + "\n";
    for (std::uint64_t i = number(rest.substr(0, blank)); i > 0; --i) out(line);
  } else if (word == "errbytes") call.streams.raw_error(std::string(number(rest), 'e'));
  else if (word == "sleep") std::this_thread::sleep_for(std::chrono::milliseconds(number(rest)));
  else if (word == "waitfile") {
    auto file = machine_file(rest);  // a path the machine cannot have never appears
    while (!file || !quorvant::platform::path_exists(file->string())) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } else if (word == "pidfile") write_pid(rest, quorvant::platform::current_pid());
  else if (word == "holder") start_holder(rest, true);
  else if (word == "orphan") start_holder(rest, false);
  else if (word == "stamped") {
    std::uint64_t n = number(rest);
    for (std::uint64_t i = 1; i <= n; ++i) {
      auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
      out("STEP " + std::to_string(i) + "/" + std::to_string(n) + " " + std::to_string(ns.count()) + "\n");
    }
  } else if (word == "exit") return static_cast<int>(number(rest));
  else {
    err("winsim: unknown fixture directive: " + std::string(word) + "\n");
    return 1;
  }
  return std::nullopt;
}

}  // namespace

int run_fixture(std::string_view text, const EngineCall& call) {
  bool in_params = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (in_params) {
      in_params = line != ")";
      continue;
    }
    if (line == "param(") {
      in_params = true;
      continue;
    }
    if (line.empty() || line.starts_with('#')) continue;
    size_t blank = line.find(' ');
    std::string_view word = line.substr(0, blank);
    std::string_view rest = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    if (auto code = run_directive(word, rest, call)) return *code;
  }
  return 0;
}

}  // namespace winsim
