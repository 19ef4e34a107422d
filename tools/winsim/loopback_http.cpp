/*
 * Fetches a file over plain HTTP from this computer and hands the body on in pieces. parse_target
 * alone decides which addresses are accepted, for is_loopback_http and loopback_get alike, so the
 * two can't disagree. A transfer sends its request, reads the response head, checks the status,
 * and calls `head` once before the first `piece`. Body bytes that came in with the head are
 * delivered first, and the server closing the connection ends the body.
 */
#include "loopback_http.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "core/text.h"
#include "platform/socket.h"

namespace winsim {
namespace {

namespace platform = quorvant::platform;

struct Target {
  std::uint16_t port = 80;
  std::string path;
};

std::optional<Target> parse_target(std::string_view url) {
  constexpr std::string_view SCHEME = "http://";
  if (!url.starts_with(SCHEME)) return std::nullopt;
  std::string_view rest = url.substr(SCHEME.size());
  size_t slash = rest.find('/');
  std::string_view host = rest.substr(0, slash);
  Target t;
  t.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (size_t colon = host.find(':'); colon != std::string_view::npos) {
    std::string_view port = host.substr(colon + 1);
    // The 16-bit target makes 65536 an error, and the test on `end` refuses "80x". An empty port
    // fails as well, and 0 is refused separately.
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), t.port);
    if (ec != std::errc() || end != port.data() + port.size() || t.port == 0) return std::nullopt;
    host = host.substr(0, colon);
  }
  // The whole host must match, so "localhost.test" or "user@localhost" is refused.
  if (host != "127.0.0.1" && !quorvant::core::iequals_ascii(host, "localhost")) return std::nullopt;
  return t;
}

// One send may take only part of the bytes, so the rest is offered again until none is left.
std::expected<void, std::string> send_all(platform::TcpStream& stream, std::string_view bytes) {
  while (!bytes.empty()) {
    auto sent = stream.send({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    if (!sent) return std::unexpected(sent.error().message);
    bytes.remove_prefix(*sent);
  }
  return {};
}

// read_head's error when the receive time-out ran out.
constexpr std::string_view TIMED_OUT = "timed out";

// Reads until the end of the response head; what came after it stays in `rest`.
std::expected<std::string, std::string> read_head(platform::TcpStream& stream, std::string& rest) {
  std::array<std::uint8_t, 8192> buffer{};
  std::string data;
  for (;;) {
    // The search covers all data so far, so a blank line split between two receives is still
    // found.
    if (size_t end = data.find("\r\n\r\n"); end != std::string::npos) {
      rest = data.substr(end + 4);
      return data.substr(0, end);
    }
    // Tested before each receive, so `data` can pass 64 KiB by one buffer at most.
    if (data.size() > 64 * 1024) return std::unexpected(std::string("слишком длинный ответ сервера"));
    auto n = stream.receive(buffer);
    if (!n) return std::unexpected(n.error().kind == platform::IoErrorKind::timed_out ? std::string(TIMED_OUT) : n.error().message);
    if (*n == 0) return std::unexpected(std::string("сервер закрыл соединение"));
    data.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
}

// Starts after the first line break, which leaves out the status line. A value that is not wholly
// a number is passed over, and a later header may still count.
std::optional<std::uint64_t> content_length(std::string_view head) {
  for (size_t pos = head.find("\r\n"); pos != std::string_view::npos; pos = head.find("\r\n", pos + 2)) {
    // The last line has no break after it; the count is then huge and substr stops at the end of
    // the text.
    std::string_view line = head.substr(pos + 2, head.find("\r\n", pos + 2) - pos - 2);
    constexpr std::string_view NAME = "content-length:";
    if (line.size() <= NAME.size() || !quorvant::core::iequals_ascii(line.substr(0, NAME.size()), NAME)) continue;
    std::string value = quorvant::core::trim_unicode(line.substr(NAME.size()));
    std::uint64_t length = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (ec == std::errc() && end == value.data() + value.size()) return length;
  }
  return std::nullopt;
}

}  // namespace

bool is_loopback_http(std::string_view url) { return parse_target(url).has_value(); }

// The query is cut off before the last slash is looked for: "/a/b.zip?x=/c" gives "b.zip".
std::string url_file_name(std::string_view url) {
  std::string_view path = url.substr(0, url.find_first_of("?#"));
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::expected<void, std::string> loopback_get(std::string_view url, const HttpHead& head, const HttpPiece& piece,
                                              std::chrono::milliseconds stall) {
  auto target = parse_target(url);
  if (!target) return std::unexpected("адрес не на этом компьютере: " + std::string(url));
  auto stream = platform::TcpStream::connect({"127.0.0.1", target->port}, std::chrono::seconds(10));
  if (!stream) return std::unexpected(stream.error().message);
  // Zero or a negative `stall` becomes 1 ms. The limit holds for each receive, not the whole
  // transfer, so a slow but steady server is not cut off.
  const auto stall_ms = static_cast<std::uint32_t>(std::clamp<std::chrono::milliseconds::rep>(stall.count(), 1, UINT32_MAX));
  if (auto limited = stream->set_receive_timeout(stall_ms); !limited) return std::unexpected(limited.error().message);
  // Rounded up to whole seconds: 1500 ms reads as 2, and 1 ms as 1 rather than 0.
  const std::string stalled = "сервер не присылает данных " + std::to_string((stall_ms + 999) / 1000) + " с";
  // HTTP/1.0 keeps the server from sending a chunked body, which the loop below would pass on with
  // its chunk sizes.
  auto sent = send_all(*stream, "GET " + target->path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  if (!sent) return sent;
  std::string body;
  auto response = read_head(*stream, body);
  // read_head doesn't know the limit, so its marker is exchanged here for the text that names the
  // seconds.
  if (!response) return std::unexpected(response.error() == TIMED_OUT ? stalled : response.error());
  // "HTTP/1.1 200 OK"
  std::string_view status_line = std::string_view(*response).substr(0, response->find("\r\n"));
  size_t blank = status_line.find(' ');
  // Stays 0 when the status line holds no number, which the range test then refuses. Redirects are
  // errors too and are not followed.
  int status = 0;
  if (blank != std::string_view::npos)
    std::from_chars(status_line.data() + blank + 1, status_line.data() + status_line.size(), status);
  if (status < 200 || status > 299) return std::unexpected("сервер ответил " + std::to_string(status));
  head(content_length(*response));
  if (!body.empty())
    if (auto ok = piece(body); !ok) return ok;
  std::array<std::uint8_t, 64 * 1024> buffer{};
  for (;;) {
    auto n = stream->receive(buffer);
    if (!n) return std::unexpected(n.error().kind == platform::IoErrorKind::timed_out ? stalled : n.error().message);
    if (*n == 0) return {};
    // An error from `piece` ends the transfer at once and goes to the caller unchanged.
    if (auto ok = piece({reinterpret_cast<const char*>(buffer.data()), *n}); !ok) return ok;
  }
}

}  // namespace winsim
