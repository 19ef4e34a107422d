#include "cli/modes.h"

namespace quorvant::cli {

ModeResult run_mode(const CliArgs& args) {
  std::string action = args.value("--action").value_or("apply");
  if (action != "apply" && action != "revert") return std::unexpected("неизвестное действие " + action);
  return std::unexpected("режим --run в этой сборке пока недоступен");
}

ModeResult plan_mode(const CliArgs& args) {
  auto profile = args.value("--profile");
  auto level = args.value("--level");
  if (!profile && !level) return std::unexpected("нужен --profile файл или --level уровень");
  return std::unexpected("режимы --profile и --level в этой сборке пока недоступны");
}

}  // namespace quorvant::cli
