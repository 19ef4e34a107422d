// Downloads for the stand-in scripts: plain HTTP/1.x GET, and only from this machine (127.0.0.1
// or localhost), so that tests can serve files without the stand-in reaching any network.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace winsim {

// True for "http://127.0.0.1[:port]/..." and "http://localhost[:port]/...".
bool is_loopback_http(std::string_view url);

// Receives the announced length (nothing when the server gives none) before the first piece.
using HttpHead = std::function<void(std::optional<std::uint64_t> length)>;
// Receives each piece of the body; an error text stops the transfer.
using HttpPiece = std::function<std::expected<void, std::string>(std::string_view piece)>;

// Longest wait for the next bytes of a response before the transfer is given up.
inline constexpr std::chrono::milliseconds HTTP_STALL_LIMIT{30000};

// GETs `url` (is_loopback_http must hold). Errors: "сервер ответил <status>" for a status outside
// 2xx, "сервер не присылает данных <n> с" when nothing arrived for `stall`, the connection's or
// the sink's text.
std::expected<void, std::string> loopback_get(std::string_view url, const HttpHead& head, const HttpPiece& piece,
                                              std::chrono::milliseconds stall = HTTP_STALL_LIMIT);

// The file name at the end of a URL's path ("" when it ends in "/").
std::string url_file_name(std::string_view url);

}  // namespace winsim
