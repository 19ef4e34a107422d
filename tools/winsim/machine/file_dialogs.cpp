/*
 * Plays the user's part in file dialogs through two lists in one stored document. Tests or scripts
 * queue answers at the back, and each dialog shown takes one from the front while leaving a record
 * of itself. Since both lists live in the document, nothing is held in memory between calls.
 */
#include "machine/file_dialogs.h"

#include "platform/winsim/machine_document.h"

namespace winsim {

using namespace quorvant::platform;
using quorvant::Json;
namespace core = quorvant::core;

namespace {

constexpr std::string_view DOCUMENT = "dialogs.json";

Json initial() { return Json{{"answers", Json::array()}, {"shown", Json::array()}}; }

// Repairs as it goes: a document that is no object starts afresh, and a list of the wrong type
// becomes empty. The reference points into `doc`, so what callers change there belongs to the
// update.
Json& array_at(Json& doc, const char* key) {
  if (!doc.is_object()) doc = initial();
  if (!doc[key].is_array()) doc[key] = Json::array();
  return doc[key];
}

}  // namespace

void queue_dialog_answer(const std::optional<std::string>& path) {
  (void)update_machine_document(DOCUMENT, initial, [&](Json& doc) {
    // Cancel is an entry of its own and uses up one turn, so later answers keep their place.
    array_at(doc, "answers").push_back(path ? Json{{"button", "OK"}, {"path", *path}} : Json{{"button", "Cancel"}});
  });
}

std::optional<std::string> show_dialog(const ShownDialog& dialog) {
  std::optional<std::string> chosen;
  (void)update_machine_document(DOCUMENT, initial, [&](Json& doc) {
    array_at(doc, "shown").push_back(
        Json{{"dialog", dialog.type}, {"filter", core::optional_json(dialog.filter)}});
    Json& answers = array_at(doc, "answers");
    // Leaves only the lambda; the dialog stays recorded as shown.
    if (answers.empty()) return;
    Json answer = answers.front();
    answers.erase(answers.begin());
    // The answer is already off the queue here, so anything but "OK" with a text path is used up
    // and counts as Cancel.
    if (answer.is_object() && answer.contains("button") && answer["button"] == "OK" && answer.contains("path") &&
        answer["path"].is_string())
      chosen = answer["path"].get<std::string>();
  });
  return chosen;
}

std::vector<ShownDialog> shown_dialogs() {
  Json doc = read_machine_document(DOCUMENT, initial);
  std::vector<ShownDialog> out;
  // Reading repairs nothing: a document without a usable list gives an empty result.
  if (!doc.is_object() || !doc.contains("shown") || !doc["shown"].is_array()) return out;
  for (const Json& d : doc["shown"]) {
    if (!d.is_object() || !d.contains("dialog") || !d["dialog"].is_string()) continue;
    ShownDialog shown{d["dialog"].get<std::string>(), std::nullopt};
    if (d.contains("filter") && d["filter"].is_string()) shown.filter = d["filter"].get<std::string>();
    out.push_back(std::move(shown));
  }
  return out;
}

}  // namespace winsim
