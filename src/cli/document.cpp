#include "cli/document.h"

#include "core/json.h"
#include "core/json_wire.h"
#include "platform/fs.h"
#include "platform/process_io.h"

namespace quorvant::cli {

Json document_of(ModeResult result) {
  if (result) return std::move(*result);
  Json error = Json::object();
  error["error"] = result.error();
  return error;
}

std::string render_document(const Json& document) {
  std::string text;
  if (!core::append_pretty_sorted(document, 2, text)) return {};
  return text;
}

std::uint8_t deliver_document(const std::string& text, const std::optional<std::string>& out_path,
                              std::uint8_t code) {
  if (out_path) return platform::write_file_through(*out_path, text) ? code : EXIT_OUT_FILE_FAILED;
  // With no standard output, or a reader that went away, the document is lost; the exit code
  // still tells the outcome.
  (void)platform::write_standard_output(text + "\n");
  return code;
}

}  // namespace quorvant::cli
