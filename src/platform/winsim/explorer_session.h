// The stand-in's Explorer in the user's session, kept in explorer.json of the machine root:
// whether it runs, how its taskbar answers the restart request, and whether Windows or the two
// ways of starting it bring it back, and what it was asked to open. The tools tasklist, taskkill,
// runas and explorer act on it, and so does the window-message seam.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvant::platform {

// One request to show something: a folder, file or address, or an item to select in its folder
// ("/select,<path>").
struct ExplorerRequest {
  std::string path;
  bool select = false;

  bool operator==(const ExplorerRequest&) const = default;
};

struct ExplorerSession {
  bool running = true;
  int pid = 4312;
  bool exits_on_taskbar_message = true;  // false: the taskbar ignores the request
  // Windows starts the shell again by itself: on the n-th process listing after it ended.
  std::optional<int> restarts_after_listings;
  int listings_since_end = 0;
  bool runas_starts = true;   // runas /trustlevel:0x20000 explorer.exe brings it back
  bool direct_starts = true;  // explorer.exe brings it back
  bool tasklist_upper_case = false;  // tasklist prints EXPLORER.EXE
  std::vector<ExplorerRequest> opened;  // every request, oldest first
};

ExplorerSession explorer_session();

// Changes the session under the document's lock.
void update_explorer_session(const std::function<void(ExplorerSession&)>& change);

// Explorer ends (taskkill, the taskbar request).
void end_explorer();

// Explorer starts again with a new process id, unless it runs already.
void start_explorer();

// Explorer is asked to show `request`.
void record_explorer_request(const ExplorerRequest& request);

// One process listing: counts towards Windows' own restart and says whether Explorer runs.
bool list_explorer();

}  // namespace quorvant::platform
