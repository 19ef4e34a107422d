// The host for the product's engine scripts: "& '<path>' -Name value ... [ *>&1]". It binds the
// parameters against the script's own param() block, records the invocation in the machine
// root and runs either a fixture script (tests) or the engine script's contract stand-in.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine_params.h"

namespace winsim {

// The command text taken apart.
struct EngineCommand {
  std::string path;  // the script's Windows path, un-quoted
  std::vector<GivenParam> params;
  bool merge = false;  // " *>&1": every stream goes to standard output
};

// Nothing when `script` is not exactly in the grammar the product emits.
std::optional<EngineCommand> parse_engine_command(std::string_view script);

// The streams as the script sees them: the error stream is standard output when merged.
class ScriptStreams {
 public:
  explicit ScriptStreams(bool merge) : merge_(merge) {}
  // A line of output (CRLF added) and a record of the error stream (CRLF added).
  void line(std::string_view text) const;
  void error(std::string_view text) const;
  // Bytes as they are.
  void raw_out(std::string_view bytes) const;
  void raw_error(std::string_view bytes) const;
  bool merged() const { return merge_; }

 private:
  bool merge_;
};

// What a contract stand-in receives.
struct EngineCall {
  std::string script_path;  // Windows path as given
  BoundParams params;
  ScriptStreams streams;
  // The bound value of `name` (declared name), or empty.
  std::string text(std::string_view name) const;
  bool is_set(std::string_view name) const;
};

// A contract stand-in: returns the script's exit code.
using EngineStandIn = int (*)(const EngineCall& call);

// The contract stand-ins (each in its own file).
int gpu_driver_stand_in(const EngineCall& call);
int windows_iso_stand_in(const EngineCall& call);
int write_usb_stand_in(const EngineCall& call);
int build_image_stand_in(const EngineCall& call);

// The stand-in registered for an engine script file name (compared ignoring case), or nullptr.
EngineStandIn engine_stand_in(std::string_view file_name);

// The line every engine script's Windows body prints until it is written.
inline constexpr std::string_view CONTRACT_ONLY_FAIL = "FAIL Эта функция пока недоступна в этой сборке";

// The recogniser: runs the engine or fixture script that `script` invokes.
std::optional<int> engine_script(std::string_view script);

// Runs a fixture script's directives (text after its param() block). Returns the exit code.
int run_fixture(std::string_view text, const EngineCall& call);

}  // namespace winsim
