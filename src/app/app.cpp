#include "app/app.h"

#include <cstdio>

#include "cli/cli.h"
#include "shell/data_dir.h"

using quorvant::shell::app_data_dir;

namespace quorvant::app {

int run_app(int, char**) {
  // A mode flag among the arguments: one job, one document, and no window, tray or thread at all.
  if (cli::CliOutcome cli = cli::run_cli(); cli.handled) return cli.exit_code;

  // The window, tray and command bridge come with the desktop shell.
  std::printf("Quorvant: data directory %s\n", app_data_dir().c_str());
  return 0;
}

}  // namespace quorvant::app
