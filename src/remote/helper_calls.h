// What the helper's page does over an open session: one remote command at a time, the session's
// status, and its end.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/json.h"

namespace quorvant::remote {

inline constexpr const char* NOT_CONNECTED_MESSAGE = "Нет подключения";
inline constexpr const char* RECONNECTING_MESSAGE = "Связь прервалась — восстанавливаем…";
inline constexpr const char* CALL_TIMED_OUT_MESSAGE = "ПК владельца не ответил";
inline constexpr const char* CALL_FAILED_MESSAGE = "не выполнено";

// True when `id` is the non-negative integer `sent`, whichever integer type the reader chose;
// a text, a fraction or another number never is.
bool reply_id_matches(const Json& id, std::uint64_t sent);

// Sends {id, cmd, args} and waits for the reply with the same id, holding the session lock for
// the whole exchange; other messages are discarded. The reply's `result` (null when absent) or
// the error text. Thread-safe; blocks for up to the call limit (250 s).
std::expected<Json, std::string> call_remote(std::string_view cmd, const Json& args);

// {"connected": false}, or {connected, host, path, rttMs, reconnecting}. Holds client_slot and
// the field locks, never the session lock, so it answers while a call waits. Thread-safe.
Json client_info();

}  // namespace quorvant::remote
