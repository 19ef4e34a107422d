// quorvant-gpu.exe: the GPU test tool's stand-in. It takes the tool's two command lines,
//   --list
//   --stdin --seconds N --mode both|compute|vram --load P --vram P [--adapter N]
// and prints the adapter list or the run's JSON lines (start, tick..., done); a "stop" line on
// standard input ends a run with reason "stop". What it plays is scenario.h's.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cpu_load.h"
#include "platform/winsim/child_launch.h"
#include "scenario.h"

namespace gpu_tester {
namespace {

using namespace std::chrono_literals;

// Set by wait_watching and never cleared, so a run that has been told to stop stays stopped.
bool stop_requested = false;

// One line: the value, then `tail` (bytes after the value that make the line not JSON).
void emit(const Json& line, std::string_view tail = {}) {
  // Written by length because the tail may hold a NUL byte, and flushed so that a parent reading a
  // pipe gets each line as it is made.
  std::string text = quorvant::core::to_compact(line);
  text += tail;
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Rounds halves away from zero: 10.26 to 1 decimal becomes 102.6, then 103, then 10.3.
double rounded(double value, int decimals) {
  double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;
}

// Ends the process with a Windows exit code, all 32 bits of it reaching the parent.
[[noreturn]] void exit_with(std::int64_t code) {
  // _exit skips the stdio cleanup, so buffered output has to be flushed here.
  std::fflush(stdout);
  // A Unix exit status keeps only the low 8 bits: 0xC0000005 would arrive as 5. The full value
  // therefore travels separately.
  quorvant::platform::report_exit_code(static_cast<std::int32_t>(code));
  ::_exit(static_cast<int>(code & 0xff));
}

[[noreturn]] void hang() {
  for (;;) std::this_thread::sleep_for(1h);
}

Json done(const std::string& reason, const std::string& msg) { return Json{{"ev", "done"}, {"reason", reason}, {"msg", msg}}; }

// Turned on by run() unless the scenario is to hang, and turned off at end of input.
bool watch_stdin = false;
// Keeps an unfinished line between reads and between calls, so "st" followed by "op" and a newline
// still makes "stop".
std::string stdin_buffer;

// Waits up to `limit` for standard input, taking in what arrives; a "stop" line sets the flag.
void wait_watching(std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Worked out anew each time round, so arriving input does not lengthen the wait. A remainder
    // below 1 ms is cut to 0 and ends it.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || stop_requested) return;
    // A closed input would make poll() return at once every time, so the rest of the wait is slept
    // through instead of spinning.
    if (!watch_stdin) {
      std::this_thread::sleep_for(left);
      return;
    }
    pollfd p{0, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[256];
    ssize_t got = ::read(0, chunk, sizeof chunk);
    if (got <= 0) {
      watch_stdin = false;  // the parent closed it: no stop can come any more
      continue;
    }
    stdin_buffer.append(chunk, static_cast<std::size_t>(got));
    // One read can bring several lines or part of one. Complete lines are taken off the front and
    // the rest stays for the next read.
    for (std::size_t nl; (nl = stdin_buffer.find('\n')) != std::string::npos; stdin_buffer.erase(0, nl + 1)) {
      std::string line = stdin_buffer.substr(0, nl);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line == "stop") stop_requested = true;
    }
  }
}

// The defaults stand for options left out. With seconds at 0 a scripted run sends no tick.
struct RunOptions {
  std::uint64_t seconds = 0;
  std::string mode = "both";
  std::uint32_t load = 100;
  std::uint32_t vram = 50;
  std::optional<std::uint32_t> adapter;
};

std::optional<RunOptions> parse_run(const std::vector<std::string>& args) {
  // After --stdin come pairs of key and value, so a valid count is odd: 5 arguments are two pairs.
  // An even count means a key without its value.
  if (args.empty() || args[0] != "--stdin" || args.size() % 2 == 0) return std::nullopt;
  RunOptions o;
  try {
    for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
      const std::string& key = args[i];
      const std::string& value = args[i + 1];
      if (key == "--seconds") o.seconds = std::stoull(value);
      else if (key == "--mode") o.mode = value;
      else if (key == "--load") o.load = static_cast<std::uint32_t>(std::stoul(value));
      else if (key == "--vram") o.vram = static_cast<std::uint32_t>(std::stoul(value));
      else if (key == "--adapter") o.adapter = static_cast<std::uint32_t>(std::stoul(value));
      else return std::nullopt;
    }
  } catch (const std::exception&) {
    // stoul and stoull throw on text that is no number or is out of range, which makes the whole
    // command line invalid.
    return std::nullopt;
  }
  return o;
}

int print_list(const Scenario& s) {
  // Scripted text goes out byte for byte, with no newline added and no check that it is JSON.
  if (s.list_text) {
    std::fwrite(s.list_text->data(), 1, s.list_text->size(), stdout);
    return 0;
  }
  Json list = Json::array();
  for (const auto& a : s.adapters)
    list.push_back(Json{{"index", a.index}, {"name", a.name}, {"kind", a.kind}, {"vramGb", rounded(a.vram_gb, 1)}});
  emit(list);
  return 0;
}

Json start_line(const Adapter& a, const std::string& backend, double test_gb, const std::string& driver) {
  return Json{{"ev", "start"}, {"gpu", a.name}, {"kind", a.kind}, {"backend", backend}, {"driver", driver},
              {"vramTotalGb", rounded(a.vram_gb, 1)}, {"vramTestGb", rounded(test_gb, 1)}, {"refBad", 0}};
}

// Without a forced value the computed count is used. The forced string "omit" leaves the key out
// of the tick, and anything else replaces the count as it is, whatever its JSON type.
void put_count(Json& tick, const char* key, const std::optional<Json>& forced, std::uint64_t computed) {
  if (!forced) tick[key] = computed;
  else if (!(forced->is_string() && *forced == "omit")) tick[key] = *forced;
}

// A scripted run: ticks every tick_ms, each worth secs_per_tick seconds; errors from the card's
// offsets in nvml.json.
int play_scripted(const Scenario& s, const Adapter& a, const RunOptions& o) {
  // The tested memory is a plain share of the card's: 24 GB at --vram 50 is reported as 12.
  emit(start_line(a, "Sim", a.vram_gb * o.vram / 100.0, "sim"));
  // The start line is already out, so the parent sees a run that began and then fell silent.
  if (s.fault == "hang") hang();
  if (s.fault == "evNotString") {
    emit(Json{{"ev", 5}, {"reason", "time"}});
    return 0;
  }
  using namespace std::string_view_literals;
  // The sv suffix keeps the length, so the tail is two bytes, NUL and x; taken as a C string it
  // would be empty.
  const std::string_view tail = s.fault == "nulTail" ? "\0x"sv : ""sv;
  std::uint64_t sec = 0, errors = 0, vram_errors = 0, loops = 0;
  wait_watching(0ms);
  while (sec < o.seconds && !stop_requested) {
    wait_watching(std::chrono::milliseconds(s.tick_ms));
    if (stop_requested) break;
    // Played time, not measured time: with tick_ms 10 and secs_per_tick 5, a run of 60 seconds is
    // 12 ticks in about 120 ms.
    sec += s.secs_per_tick;
    // Offsets are read again at each tick, so a change made during the run shows from the next
    // one. An offset equal to the limit is still good; above it, every tick adds one error. A card
    // without nvml or without a limit adds none.
    if (a.nvml) {
      auto [core, mem] = nvml_offsets(*a.nvml);
      if (a.core_limit && core > *a.core_limit) ++errors;
      if (a.mem_limit && mem > *a.mem_limit) ++vram_errors;
    }
    Json tick{{"ev", "tick"}, {"sec", sec}, {"tflops", 10.25}, {"gbps", 350.5}};
    put_count(tick, "errors", s.tick_errors, errors);
    put_count(tick, "vramErrors", s.tick_vram_errors, vram_errors);
    tick["loops"] = ++loops;
    emit(tick, tail);
    if (s.fault == "invalidUtf8") {
      // Written past emit() because 0xFF and 0xFE never occur in valid UTF-8 and have to go out
      // unchanged.
      std::fputs("{\"ev\":\"note\",\"text\":\"\xff\xfe\"}\n", stdout);
      std::fflush(stdout);
    }
  }
  // A scripted ending takes precedence over the real reason, so it is sent even after a stop.
  if (s.fault == "reasonError") emit(done("error", "устройство не создано"));
  else if (s.fault == "reasonLost") emit(done("lost", "устройство потеряно"));
  else if (s.fault == "doneWithoutReason") emit(Json{{"ev", "done"}, {"msg", ""}});
  else emit(done(stop_requested ? "stop" : "time", ""), tail);
  // The done line has already been flushed, so the parent gets a finished run together with the
  // scripted exit code.
  if (s.fault == "crashAfterDone" || !tail.empty()) exit_with(s.exit_code);
  return 0;
}

// The real load on the processor, `load` percent of every 100 ms, a tick each second.
int play_cpu(const Adapter& a, const RunOptions& o) {
  bool compute = o.mode == "both" || o.mode == "compute";
  bool memory = o.mode == "both" || o.mode == "vram";
  // parse_run takes any text as the mode, so an unknown one is caught here, before the start line
  // is sent.
  if (!compute && !memory) {
    emit(done("error", "неизвестный режим: " + o.mode));
    return 1;
  }
  CpuLoad load(compute, memory, o.vram);
  emit(start_line(a, "Cpu", load.buffer_gb(), "cpu"));
  LoadTotals totals, at_last_tick;
  auto start = std::chrono::steady_clock::now();
  auto last_tick = start;
  // A slice is 100 ms, so the percentage is also the busy time in milliseconds: load 30 works for
  // 30 ms. Values above 100 are capped, and 0 runs no pass at all.
  const auto busy_share = std::chrono::milliseconds(std::min<std::uint32_t>(o.load, 100));
  for (;;) {
    auto slice = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - slice < busy_share && !stop_requested) load.pass(totals);
    wait_watching(std::chrono::duration_cast<std::chrono::milliseconds>(slice + 100ms - std::chrono::steady_clock::now()));
    auto now = std::chrono::steady_clock::now();
    auto sec = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - start).count());
    if (stop_requested) break;
    if (now - last_tick >= 1s) {
      // Rates are divided by the time that really passed, since a tick can come late. They cover
      // only the span since the last tick, while errors and loops are totals for the run.
      double span = std::chrono::duration<double>(now - last_tick).count();
      emit(Json{{"ev", "tick"}, {"sec", sec}, {"tflops", rounded((totals.flops - at_last_tick.flops) / span / 1e12, 2)},
                {"gbps", rounded((totals.bytes - at_last_tick.bytes) / span / 1e9, 1)}, {"errors", totals.errors},
                {"vramErrors", totals.vram_errors}, {"loops", totals.loops}});
      at_last_tick = totals;
      last_tick = now;
    }
    // Tested after the tick, so one that falls due in the last round still goes out before the
    // done line.
    if (sec >= o.seconds) break;
  }
  emit(done(stop_requested ? "stop" : "time", ""));
  return 0;
}

int run(const Scenario& s, const RunOptions& o) {
  // Without --adapter the tool prefers a discrete card, as a high-performance choice would.
  const Adapter* chosen = nullptr;
  // The first match in the scenario's order wins.
  for (const auto& a : s.adapters) {
    bool fits = o.adapter ? a.index == *o.adapter : a.kind == "discrete";
    if (fits) {
      chosen = &a;
      break;
    }
  }
  // The first card stands in only when no adapter was asked for; an index that is not there is an
  // error, not a reason to test another card.
  if (!chosen && !o.adapter && !s.adapters.empty()) chosen = &s.adapters.front();
  if (!chosen) {
    emit(done("error", "нет такого адаптера"));
    return 1;
  }
  watch_stdin = s.fault != "hang";
  return s.scripted ? play_scripted(s, *chosen, o) : play_cpu(*chosen, o);
}

}  // namespace
}  // namespace gpu_tester

int main(int argc, char** argv) {
  using namespace gpu_tester;
  std::vector<std::string> args(argv + 1, argv + argc);
  // Done before the scenario can end the process, so a run that crashes at once is logged too.
  log_start(args);
  Scenario scenario = load_scenario();
  // Checked ahead of the arguments, so it ends --list as well as a run, with nothing printed.
  if (scenario.fault == "crashBeforeAny") exit_with(scenario.exit_code);
  if (args.size() == 1 && args[0] == "--list") exit_with(print_list(scenario));
  auto options = parse_run(args);
  if (!options) {
    emit(done("error", "неверная командная строка"));
    // 2 marks a command line that could not be parsed, while run() gives 1 for a missing adapter
    // or an unknown mode.
    exit_with(2);
  }
  exit_with(run(scenario, *options));
}
