// Modes whose subsystems are not part of this build yet: each answers an error document.
#include "cli/modes.h"

namespace quorvant::cli {
namespace {

ModeResult not_available(std::string_view flag) {
  return std::unexpected("режим " + std::string(flag) + " в этой сборке пока недоступен");
}

}  // namespace

ModeResult net_probe_mode(const CliArgs&) { return not_available("--net-probe"); }

}  // namespace quorvant::cli
