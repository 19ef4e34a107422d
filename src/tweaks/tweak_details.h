// The detail view of one loaded tweak: its checks and a readable form of its apply script.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/json_fwd.h"
#include "tweaks/app_state.h"

namespace quorvant::tweaks {

// Script bytes as text by their byte-order mark: FF FE is UTF-16LE (a last odd byte ignored),
// EF BB BF is dropped before UTF-8; anything else is UTF-8. Invalid sequences become U+FFFD.
std::string decode_script_bytes(std::string_view bytes);

// Whether a script line is shown: not blank, and not a "::" comment at the very start.
bool is_display_line(std::string_view line);

// The lines before the first one on the script's main path (outside a parenthesised block, such
// as an error branch) that trims to "pause" (in any case) that is_display_line keeps, joined by
// line feeds; CRLF and LF both end lines.
std::string script_lines_for_display(std::string_view text);

// {"checks": [...], "script": display text of the apply script} of the loaded tweak `id`.
// Errors: "нет твика <id>" when it is not loaded; the system's text when the script cannot be read.
std::expected<Json, std::string> tweak_details(AppState& state, const std::string& id);

}  // namespace quorvant::tweaks
