#include "app/app.h"

#include <cstdio>

#include "shell/data_dir.h"

using quorvant::shell::app_data_dir;

namespace quorvant::app {

int run_app(int, char**) {
  // The window, tray and command bridge come with the desktop shell.
  std::printf("Quorvant: data directory %s\n", app_data_dir().c_str());
  return 0;
}

}  // namespace quorvant::app
