// JSON documents of the machine root that the program and the stand-in tools share (the Explorer
// session here; the stand-in's own stores in tools/winsim/machine): read without a lock (files
// are replaced whole), changed under an exclusive lock on "<name>.lock".
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace quorvant::platform {

// The document `name` ("tasks.json", ...) as it is now. A missing or unreadable file counts as
// `initial()`, which is not written.
Json read_machine_document(std::string_view name, const std::function<Json()>& initial);

// Applies `change` to the document and writes it whole. Error: the system's text.
std::expected<void, std::string> update_machine_document(std::string_view name, const std::function<Json()>& initial,
                                                         const std::function<void(Json&)>& change);

}  // namespace quorvant::platform
