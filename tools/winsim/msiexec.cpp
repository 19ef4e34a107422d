// msiexec.exe /x {product code}: removes that product's Uninstall entry and install folder (when
// that is the product's own, product_folder). The
// exit code is the machine's "msiexecExitCode" (0 when missing; 3010 also removes), 1605 for a
// product that is not installed, 1639 for other command lines.
#include <string>

#include "platform/fs.h"
#include "platform/machine_settings.h"
#include "platform/registry.h"
#include "installed_programs.h"
#include "tool.h"

namespace winsim {

int run_msiexec(const Invocation& call) {
  if (call.args.size() != 3 || !is_switch(call.args[1], "x")) {
    err("msiexec: invalid command line\r\n");
    return 1639;
  }
  auto key = msi_product_key(call.args[2]);
  if (!key) return 1605;
  int code = quorvant::platform::machine_settings()->msiexec_exit_code;
  if (code != 0 && code != 3010) return code;
  std::string path = key->substr(5);  // after "HKLM\"
  if (auto entry = quorvant::platform::reg_open(quorvant::platform::RegRoot::local_machine, path)) {
    // Windows' installer removes what the product installed: its own folder, never a place that
    // other files share (a drive root, System32 as the working folder, the user's Documents).
    auto host = product_folder(entry->text("InstallLocation").value_or(""), *key);
    if (host) (void)quorvant::platform::remove_all(host->string());
  }
  delete_named_key(*key);
  return code;
}

}  // namespace winsim
