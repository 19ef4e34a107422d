// Where the companion stand-in gets its devices: a scripted scenario from the machine root, or
// this machine's own sensors.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace hw_companion {

using quorvant::Json;

class Source {
 public:
  virtual ~Source() = default;
  // The "hardware" array of a list answer.
  virtual Json hardware() = 0;
  // Whether the fan-controller driver counts as installed.
  virtual bool pawnio() const = 0;
  // Whether `id` names a control this source can drive.
  virtual bool has_control(std::string_view id) = 0;
  // Drives control `id` at `duty`, or hands it back to automatic with nullopt. Error: the text
  // of the answer's "error".
  virtual std::optional<std::string> drive(std::string_view id, std::optional<double> duty) = 0;
  // Hands every control this source drives back to automatic (at quit).
  virtual void restore() = 0;
};

// The live source: this machine's thermal zones, sensor chips and core clocks.
std::unique_ptr<Source> make_live_source();

}  // namespace hw_companion
