/*
 * Reads a file under a size limit and parses it strictly, turning read and parse failures alike
 * into an empty result, and saves pretty-printed JSON by atomic write.
 */
#include "shell/json_file.h"

#include "core/json.h"
#include "core/text.h"
#include "platform/fs.h"
#include "platform/regular_file.h"

namespace quorvant::shell {

std::optional<Json> read_json_file(std::string_view path) {
  auto text = platform::read_regular_file(path, platform::RECORD_SIZE_LIMIT);
  if (!text) return std::nullopt;
  // Marks are stripped first because they are not JSON.
  auto value = core::parse_json_strict(core::strip_leading_boms(*text), "", {core::DuplicateKeys::keep_last});
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::expected<void, std::string> write_pretty_json_file(std::string_view path, const Json& value) {
  return platform::write_file_atomic(path, core::to_pretty(value));
}

}  // namespace quorvant::shell
