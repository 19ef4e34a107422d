#include "cli/cli.h"

#include <utility>

#include "cli/modes.h"
#include "core/json.h"
#include "platform/process_io.h"
#include "shell/data_dir.h"

namespace quorvant::cli {
namespace {

struct Mode {
  std::string_view flag;
  ModeHandler handler;
};

constexpr Mode MODES[] = {
    {"--list", list_mode},
    {"--check", check_mode},
    {"--run", run_mode},
    {"--profile", plan_mode},
    {"--level", plan_mode},
    {"--disk-health", disk_health_mode},
    {"--update-check", update_check_mode},
    {"--update-download", update_download_mode},
    {"--net-probe", net_probe_mode},
};

ModeHandler handler_of(std::string_view flag) {
  for (const Mode& mode : MODES)
    if (mode.flag == flag) return mode.handler;
  return nullptr;
}

}  // namespace

CliOutcome run_cli() { return run_cli_with(platform::process_arguments()); }

CliOutcome run_cli_with(std::vector<std::string> argv) {
  CliArgs args{std::move(argv)};
  auto flag = select_mode(args.list());
  if (!flag) return {false, 0};
  // A reader that closes the pipe early must not end the process before it picks its exit code.
  platform::ignore_broken_pipe();

  // A data directory that leads through a link is not used: every mode says so instead of running.
  auto refusal = shell::data_dir_refusal();
  ModeResult result = refusal ? ModeResult(std::unexpected(*refusal)) : handler_of(*flag)(args);
  std::uint8_t code = result ? EXIT_DOCUMENT : EXIT_MODE_FAILED;
  return {true, deliver_document(render_document(document_of(std::move(result))), args.value("--out"), code)};
}

}  // namespace quorvant::cli
