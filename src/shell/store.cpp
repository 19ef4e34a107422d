/*
 * Maps the known store names to JSON files in the data directory and reads or replaces them whole.
 * Both entry points check the name before building a path, so a caller's text cannot select
 * another file.
 */
#include "shell/store.h"

#include "core/json.h"
#include "shell/data_dir.h"
#include "shell/json_file.h"

namespace quorvant::shell {
namespace {

bool known_store(std::string_view name) { return name == "bench" || name == "measures"; }

std::string store_path(std::string_view name) { return data_file_path(std::string(name) + ".json"); }

}  // namespace

Json read_store(std::string_view name) {
  if (!known_store(name)) return nullptr;
  // A failed read also becomes null, so callers cannot tell it from a stored null.
  return read_json_file(store_path(name)).value_or(nullptr);
}

std::expected<void, std::string> write_store(std::string_view name, const Json& value) {
  if (!known_store(name)) return std::unexpected("неизвестное хранилище " + std::string(name));
  return write_pretty_json_file(store_path(name), value);
}

}  // namespace quorvant::shell
