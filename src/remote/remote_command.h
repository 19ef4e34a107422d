// The commands a helper may send to the host, their argument rules and how the log describes them.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/json_fwd.h"

namespace quorvant::remote {

// 1 to `max_bytes` bytes, each A–Z, a–z, 0–9, "-" or "_".
bool is_token(const Json& value, size_t max_bytes);

// `cmd` as the log and refusals quote it: cleaned like every peer text, its first 40 characters.
std::string quoted_command_name(std::string_view cmd);

// Allowed, or "команда «<first 40 characters of cmd>» не разрешена": only ping, status, measure,
// tweak, tweaks, level, options and level_undo (exact names) with `args` as each one's rule says.
std::expected<void, std::string> validate_remote_command(std::string_view cmd, const Json& args);

// The log's text for an allowed command ("Включил твик x", ...; the name itself for ping and status).
std::string describe_remote_command(std::string_view cmd, const Json& args);

}  // namespace quorvant::remote
