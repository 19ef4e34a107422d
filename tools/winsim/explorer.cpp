// explorer.exe: without arguments it starts the shell (when the session lets a direct start
// work) and returns at once; with arguments it opens a window, which the session records as a
// request: "/select,<path>" selects that item in its folder, anything else is shown itself.
#include "core/text.h"
#include "platform/winsim/explorer_session.h"
#include "tool.h"

namespace winsim {

int run_explorer(const Invocation& call) {
  if (call.args.size() <= 1) {
    if (quorvant::platform::explorer_session().direct_starts) quorvant::platform::start_explorer();
    return 0;
  }
  std::string target = call.args[1];
  for (size_t i = 2; i < call.args.size(); ++i) target += " " + call.args[i];
  constexpr std::string_view SELECT = "/select,";
  bool select = quorvant::core::iequals_ascii(std::string_view(target).substr(0, SELECT.size()), SELECT);
  if (select) target.erase(0, SELECT.size());
  quorvant::platform::record_explorer_request({target, select});
  return 0;
}

}  // namespace winsim
