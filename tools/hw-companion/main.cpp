// quorvant-hw.exe [--dry]: the hardware companion stand-in. One request per line on standard
// input, exactly one JSON answer line per request on standard output:
//   list               {"ok","dry","pawnio","hardware","error"}
//   set <id> <value>   {"ok":true,"dry","value"} or {"ok":false,"error"}
//   default <id>       {"ok":true,"dry"} or {"ok":false,"error"}
//   quit               no answer; the controls set in software mode are handed back, then exit
// With --dry nothing is changed and every answer says "dry": true. When no request has come for
// IDLE_HAND_BACK (the program is stopped or hung), every control is handed back to its default,
// and taken again only by a later "set"; the end of the input (the program is gone) hands back too.
// Exit code 0 says that every control was handed back (after "quit" or the input's end).
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "input_lines.h"
#include "platform/machine.h"
#include "scenario.h"

using hw_companion::Json;

namespace {

// Nothing follows a fan's temperature while the program does not ask: it goes back to its default.
constexpr std::chrono::seconds IDLE_HAND_BACK{10};

bool crlf = false;
bool output_open = true;

void answer_raw(const std::string& line) {
  if (!output_open) return;
  std::fputs(line.c_str(), stdout);
  std::fputs(crlf ? "\r\n" : "\n", stdout);
  std::fflush(stdout);
}

void answer(const Json& value) { answer_raw(value.dump()); }

std::optional<double> parse_duty(std::string_view text) {
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

Json handle(std::string_view request, hw_companion::Source& source, bool dry,
            const std::optional<hw_companion::Scenario>& scenario) {
  if (request == "list")
    return Json{{"ok", scenario ? scenario->list_ok() : true},
                {"dry", dry},
                {"pawnio", source.pawnio()},
                {"hardware", source.hardware()},
                {"error", scenario ? scenario->list_error() : Json(nullptr)}};
  std::string_view verb = request.substr(0, request.find(' '));
  std::string_view rest = verb.size() < request.size() ? request.substr(verb.size() + 1) : std::string_view{};
  std::optional<double> duty;
  std::string_view id = rest;
  if (verb == "set") {
    size_t space = rest.rfind(' ');
    if (space == std::string_view::npos) return Json{{"ok", false}, {"error", "неверный запрос"}};
    id = rest.substr(0, space);
    duty = parse_duty(rest.substr(space + 1));
    if (!duty) return Json{{"ok", false}, {"error", "неверное значение"}};
  } else if (verb != "default") {
    return Json{{"ok", false}, {"error", "неизвестный запрос"}};
  }
  if (!source.has_control(id)) return Json{{"ok", false}, {"error", "нет такого вентилятора"}};
  if (!dry)
    if (auto error = source.drive(id, duty)) return Json{{"ok", false}, {"error", *error}};
  Json out = {{"ok", true}, {"dry", dry}};
  if (duty) out["value"] = *duty;
  return out;
}

// What a scripted fault leaves of its request: the answer, nothing more, or the input's end.
enum class AfterFault { answer, skip, input_ended };

AfterFault play_fault(const Json& fault, hw_companion::InputLines& input) {
  std::string kind = fault.value("kind", "");
  if (kind == "crash") std::_Exit(3);
  if (kind == "stall") {
    input.wait_for_end();  // a hung companion, but one that does not outlive its program
    return AfterFault::input_ended;
  }
  if (kind == "close") {
    std::fclose(stdout);
    output_open = false;
    return AfterFault::skip;
  }
  if (kind == "garbage" || kind == "line" || kind == "binary") {
    answer_raw(kind == "garbage" ? "это не JSON" : kind == "binary" ? "\xff\xfe" : fault.value("line", ""));
    return AfterFault::skip;
  }
  if (kind == "refuse") {
    answer(Json{{"ok", false}, {"error", fault.value("error", "отказано")}});
    return AfterFault::skip;
  }
  if (kind == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(fault.value("delayMs", 0)));
  return AfterFault::answer;
}

// The usual answer's text, with a last member "padding" of the fault's "bytes" letters when it
// asks for a long one: spliced in, as the writer would take long over megabytes.
std::string padded(const Json& reply, const std::optional<Json>& fault) {
  std::string text = reply.dump();
  if (fault && fault->value("kind", "") == "long")
    text.insert(text.size() - 1, ",\"padding\":\"" + std::string(fault->value("bytes", size_t{0}), 'x') + "\"");
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  bool dry = argc > 1 && std::string_view(argv[1]) == "--dry";
  auto scenario = hw_companion::Scenario::load(quorvant::platform::resolve_machine_root());
  auto live = scenario ? nullptr : hw_companion::make_live_source();
  hw_companion::Source& source = scenario ? static_cast<hw_companion::Source&>(*scenario) : *live;
  crlf = scenario && scenario->crlf();

  if (scenario) std::this_thread::sleep_for(scenario->start_delay());
  // Left to the process's end: its reader may still be blocked in a read.
  static auto* input = new hw_companion::InputLines();
  bool handed_back_idle = false;
  for (;;) {
    auto next = input->next(IDLE_HAND_BACK);
    if (next.timed_out) {
      if (!dry && !handed_back_idle) source.restore();
      handed_back_idle = true;
      continue;
    }
    if (!next.line) break;
    handed_back_idle = false;
    const std::string& line = *next.line;
    std::optional<Json> fault = scenario ? scenario->begin_request(line, dry) : std::nullopt;
    if (fault) {
      AfterFault after = play_fault(*fault, *input);
      if (after == AfterFault::input_ended) break;
      if (after == AfterFault::skip) continue;
    }
    if (line == "quit") {
      if (!dry) source.restore();
      if (scenario && scenario->ignore_quit()) input->wait_for_end();
      return 0;
    }
    answer_raw(padded(handle(line, source, dry, scenario), fault));
  }
  // The program went away without "quit": hand the fans back all the same.
  if (scenario) std::this_thread::sleep_for(scenario->hand_back_delay());
  if (!dry) source.restore();
  return 0;
}
