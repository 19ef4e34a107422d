#include "shell/app.h"

#include <cstdio>

#include "shell/data_dir.h"

namespace quorvant::shell {

int run_app(int, char**) {
  // The window, tray and command bridge come with the desktop shell.
  std::printf("Quorvant: data directory %s\n", app_data_dir().c_str());
  return 0;
}

}  // namespace quorvant::shell
