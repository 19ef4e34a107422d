/*
 * Converts a leftover to JSON and back under the same four keys, so an item written here can be
 * read again unchanged.
 */
#include "programs/leftover.h"

#include "core/json.h"
#include "core/json_record.h"

namespace quorvant::programs {

Json leftover_json(const Leftover& item) {
  return Json{{"kind", item.kind}, {"path", item.path}, {"what", item.what}, {"checked", item.checked}};
}

std::expected<Leftover, std::string> read_leftover(const Json& value) {
  auto doc = core::JsonDocument::of(value);
  auto r = core::JsonRecord::argument(doc, doc.root(), "struct Leftover", {"kind", "path", "what", "checked"});
  Leftover item{r.text("kind"), r.text("path"), r.text("what"), r.boolean("checked")};
  // Checked once after all four reads, so a partly filled item is not returned.
  if (r.error()) return std::unexpected(*r.error());
  return item;
}

}  // namespace quorvant::programs
