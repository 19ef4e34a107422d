/*
 * Keeps the simulated Explorer's state in a JSON document of the machine root, with nothing held
 * in memory between calls. A change goes through update_explorer_session: the document becomes an
 * ExplorerSession, the given function edits it, and the whole struct is written back under the
 * document's lock. A plain read takes only the first half of that path.
 */
#include "platform/winsim/explorer_session.h"

#include "core/json.h"
#include "platform/winsim/machine_document.h"

namespace quorvant::platform {
namespace {

constexpr std::string_view DOCUMENT = "explorer.json";

Json to_json(const ExplorerSession& s) {
  Json opened = Json::array();
  for (const auto& r : s.opened) opened.push_back(Json{{"path", r.path}, {"select", r.select}});
  return Json{{"running", s.running},
              {"pid", s.pid},
              {"taskbarMessage", s.exits_on_taskbar_message ? "exit" : "ignore"},
              {"restartAfterListings", core::optional_json(s.restarts_after_listings)},
              {"listingsSinceEnd", s.listings_since_end},
              {"runasStarts", s.runas_starts},
              {"directStarts", s.direct_starts},
              {"tasklistUpperCase", s.tasklist_upper_case},
              {"opened", opened}};
}

// Begins with the struct's defaults and overwrites a member only when its key holds the right
// type, so a hand-edited document with a missing or mistyped key still loads. Unknown keys are
// lost at the next update, because to_json builds a new object.
ExplorerSession from_json(const Json& j) {
  ExplorerSession s;
  auto flag = [&](const char* key, bool& out) {
    if (j.contains(key) && j[key].is_boolean()) out = j[key].get<bool>();
  };
  auto number = [&](const char* key, int& out) {
    if (j.contains(key) && j[key].is_number_integer()) out = j[key].get<int>();
  };
  flag("running", s.running);
  number("pid", s.pid);
  // Any string but "ignore" counts as exit.
  if (j.contains("taskbarMessage") && j["taskbarMessage"].is_string())
    s.exits_on_taskbar_message = j["taskbarMessage"] != "ignore";
  if (j.contains("restartAfterListings") && j["restartAfterListings"].is_number_integer())
    s.restarts_after_listings = j["restartAfterListings"].get<int>();
  number("listingsSinceEnd", s.listings_since_end);
  flag("runasStarts", s.runas_starts);
  flag("directStarts", s.direct_starts);
  flag("tasklistUpperCase", s.tasklist_upper_case);
  // Entries without a string path are skipped, and select is true only for a JSON true.
  if (j.contains("opened") && j["opened"].is_array())
    for (const Json& r : j["opened"])
      if (r.is_object() && r.contains("path") && r["path"].is_string())
        s.opened.push_back({r["path"].get<std::string>(), r.contains("select") && r["select"] == true});
  return s;
}

Json initial() { return to_json(ExplorerSession{}); }

}  // namespace

ExplorerSession explorer_session() { return from_json(read_machine_document(DOCUMENT, initial)); }

void update_explorer_session(const std::function<void(ExplorerSession&)>& change) {
  (void)update_machine_document(DOCUMENT, initial, [&](Json& doc) {
    // The change is made on a struct and not on the JSON, so callers need no key names or type
    // checks.
    ExplorerSession s = from_json(doc);
    change(s);
    doc = to_json(s);
  });
}

void end_explorer() {
  update_explorer_session([](ExplorerSession& s) {
    s.running = false;
    s.listings_since_end = 0;
  });
}

void start_explorer() {
  update_explorer_session([](ExplorerSession& s) {
    // A running Explorer keeps its process id; otherwise the id moves on, for example from 4312 to
    // 4316.
    if (s.running) return;
    s.running = true;
    s.pid += 4;
  });
}

void record_explorer_request(const ExplorerRequest& request) {
  update_explorer_session([&](ExplorerSession& s) { s.opened.push_back(request); });
}

bool list_explorer() {
  bool running = false;
  update_explorer_session([&](ExplorerSession& s) {
    // The order of the tests matters: the counter moves only while Explorer is down and a restart
    // is configured. With a value of 2, the first listing after end_explorer counts 1 and returns
    // false; the second counts 2, starts Explorer and returns true.
    if (!s.running && s.restarts_after_listings && ++s.listings_since_end >= *s.restarts_after_listings) {
      s.running = true;
      s.pid += 4;
    }
    running = s.running;
  });
  return running;
}

}  // namespace quorvant::platform
