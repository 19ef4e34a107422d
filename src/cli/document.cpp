#include "cli/document.h"

#include "core/json.h"
#include "platform/fs.h"
#include "platform/process_io.h"

namespace quorvant::cli {

Json document_of(const ModeResult& result) {
  if (result) return *result;
  Json error = Json::object();
  error["error"] = result.error();
  return error;
}

std::string render_document(const Json& document) {
  try {
    // The library's plain object type keeps members in a std::map, i.e. sorted by bytes.
    nlohmann::json sorted = document;
    return sorted.dump(2);
  } catch (const nlohmann::json::exception&) {
    return {};
  }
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
