// The one JSON document a command-line run writes, and where it goes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/json.h"

namespace quorvant::cli {

// What a mode hands back: its document, or the message of the step that failed.
using ModeResult = std::expected<Json, std::string>;

// The document of a result: the value itself, or {"error": message}.
Json document_of(ModeResult result);

// Pretty JSON text: two-space indent, the members of every object at every depth in ascending
// byte order of their keys, UTF-8 written raw, floating-point numbers always with a fraction or
// exponent. Empty when the value cannot be rendered (a string that is not UTF-8).
std::string render_document(const Json& document);

// Exit codes of a handled run.
inline constexpr std::uint8_t EXIT_DOCUMENT = 0;
inline constexpr std::uint8_t EXIT_MODE_FAILED = 2;
inline constexpr std::uint8_t EXIT_OUT_FILE_FAILED = 3;

// Writes the rendered text to `out_path` (whole, no line break at the end, folders not created;
// a link is followed, a pipe or device written to, a regular file replaced atomically)
// or, without a path, to standard output followed by "\n". Returns `code`, or EXIT_OUT_FILE_FAILED
// when the file cannot be written. Standard output that refuses the text leaves `code` as it is.
std::uint8_t deliver_document(const std::string& text, const std::optional<std::string>& out_path,
                              std::uint8_t code);

}  // namespace quorvant::cli
