// The scripted source of the companion stand-in, for tests: <machine root>/hw/scenario.json.
//
//   "ok", "error", "pawnio"   the list answer's flags (true, null, false by default)
//   "hardware"                the device tree in the list answer's form
//   "series"                  {sensor id: [values]}: the n-th list answers the n-th value (the last
//                             one once the series is used up), counted across companion processes
//   "faults"                  [{"at": request number (1-based, across processes), "from": the first
//                             request number it matches (every later one too), "verb": "list" |
//                             "set" | "default" | "quit", "kind": ..., "error", "delayMs"}]; a fault
//                             matches when every key it gives matches. Kinds: "crash" (exit at once),
//                             "close" (close the output instead of answering), "garbage" (a line that
//                             is not JSON), "binary" (a line that is not UTF-8), "line" (the fault's
//                             "line" text as the answer), "refuse" ("ok": false with "error"), "stall"
//                             (never answer; the stand-in hands back and ends when its input closes,
//                             as after any other request), "slow" (answer after delayMs), "long"
//                             (the usual answer with a member "padding" of "bytes" letters)
//   "crlf"                    end answers with CR LF
//   "ignoreQuit"              stay running after "quit" until killed or its input closes
//   "startDelayMs"            a starved companion: wait this long before reading the first request
//   "handBackDelayMs"         and this long between the end of its input and its hand-back
//
// The stand-in keeps its own state in hw/state.json (request counters, the controls' modes, each
// with "at": µs since the epoch when it last changed, so a hand-back's moment is known) and
// appends every request to hw/requests.log as {"n","pid","dry","request","at" (µs since the epoch)}.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "source.h"

namespace hw_companion {

class Scenario : public Source {
 public:
  // The scenario of the machine root, or nullopt when it has none (the live source serves).
  static std::optional<Scenario> load(const std::filesystem::path& machine_root);

  // Counts and logs one request; returns the fault that applies to it, if any.
  std::optional<Json> begin_request(std::string_view request, bool dry);

  bool list_ok() const { return script_.value("ok", true); }
  Json list_error() const { return script_.contains("error") ? script_["error"] : Json(nullptr); }
  bool crlf() const { return script_.value("crlf", false); }
  bool ignore_quit() const { return script_.value("ignoreQuit", false); }
  std::chrono::milliseconds start_delay() const { return std::chrono::milliseconds(script_.value("startDelayMs", 0)); }
  std::chrono::milliseconds hand_back_delay() const {
    return std::chrono::milliseconds(script_.value("handBackDelayMs", 0));
  }

  Json hardware() override;
  bool pawnio() const override { return script_.value("pawnio", false); }
  bool has_control(std::string_view id) override;
  std::optional<std::string> drive(std::string_view id, std::optional<double> duty) override;
  void restore() override;

 private:
  Scenario(std::filesystem::path dir, Json script) : dir_(std::move(dir)), script_(std::move(script)) {}
  Json load_state() const;
  void save_state(const Json& state) const;
  Json* find_control(Json& devices, std::string_view id);

  std::filesystem::path dir_;
  Json script_;
  size_t list_index_ = 0;  // which value of each series this list answers
};

}  // namespace hw_companion
