#include "programs/leftover.h"

#include "core/json.h"
#include "shell/record_reader.h"

namespace quorvant::programs {

Json leftover_json(const Leftover& item) {
  return Json{{"kind", item.kind}, {"path", item.path}, {"what", item.what}, {"checked", item.checked}};
}

std::expected<Leftover, std::string> read_leftover(const Json& value) {
  shell::RecordReader reader(value, "Leftover", {"kind", "path", "what", "checked"});
  if (auto shape = reader.shape_error()) return std::unexpected(*shape);
  auto kind = reader.required<std::string>("kind");
  if (!kind) return std::unexpected(kind.error());
  auto path = reader.required<std::string>("path");
  if (!path) return std::unexpected(path.error());
  auto what = reader.required<std::string>("what");
  if (!what) return std::unexpected(what.error());
  auto checked = reader.required<bool>("checked");
  if (!checked) return std::unexpected(checked.error());
  return Leftover{std::move(*kind), std::move(*path), std::move(*what), *checked};
}

}  // namespace quorvant::programs
