// The shell's commands that other work builds: the small system commands, links, installation
// and removal, and the updater.
#include "app/pending/pending.h"

namespace quorvant::app::pending {

using shell::RunMode;

void register_pending_shell() {
  register_pending({
      {"data_dir", RunMode::sync, Guard::none, {}},
      {"load_i18n", RunMode::sync, Guard::none, {{"lang", Arg::text}}},
      {"locale_info", RunMode::sync, Guard::none, {}},
      {"pick_path", RunMode::task, Guard::none, {{"kind", Arg::text}, {"filter", Arg::optional_text}}},
      {"read_store", RunMode::sync, Guard::none, {{"name", Arg::text}}},
      {"reveal", RunMode::sync, Guard::none, {{"path", Arg::text}}},
      {"system_info", RunMode::sync, Guard::none, {}},
      {"write_store", RunMode::sync, Guard::none, {{"name", Arg::text}, {"value", Arg::any}}},
  });
}

}  // namespace quorvant::app::pending
