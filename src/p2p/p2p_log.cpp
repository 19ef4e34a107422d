/*
 * Formats log lines and the values placed in them. p2p_log puts a local timestamp before the text,
 * ends the line and hands it over as one string, so the append is a single call. The log_
 * functions only return text and write nothing.
 */
#include "p2p/p2p_log.h"

#include <cstdio>

#include "platform/local_time.h"
#include "shell/data_dir.h"
#include "shell/log_file.h"

namespace quorvant::p2p {
namespace {

std::string timestamp(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  auto since_epoch = now.time_since_epoch();
  // Rounding down, not toward zero, keeps the remainder between 0 and 999 ms even for a clock
  // before 1970. The whole seconds below are rounded the same way, so both halves agree.
  auto millis = duration_cast<milliseconds>(since_epoch - floor<seconds>(since_epoch)).count();
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(millis));
  return platform::format_local_time(floor<seconds>(now), "%Y-%m-%d %H:%M:%S") + fraction;
}

// `value` over `unit` with up to `digits` fraction digits, trailing zeros cut.
std::string scaled(std::uint64_t value, std::uint64_t unit, int digits, const char* suffix) {
  std::string out = std::to_string(value / unit);
  if (std::uint64_t rest = value % unit; rest != 0) {
    char fraction[16];
    // `unit` must be 10 to the power `digits`, so that zero-padding puts the rest in its decimal
    // places: 1,050,000 over 1,000,000 leaves 50,000, printed as 050000 and cut to 05, which gives
    // 1.05.
    std::snprintf(fraction, sizeof fraction, "%0*llu", digits, static_cast<unsigned long long>(rest));
    std::string text = fraction;
    text.erase(text.find_last_not_of('0') + 1);
    out.append(".").append(text);
  }
  return out.append(suffix);
}

void append_escaped(std::string& out, unsigned code) {
  char buf[8];
  // Six characters and the terminator fit, since the codes passed here stay at or below 0x9f.
  std::snprintf(buf, sizeof buf, "\\u%04x", code);
  out += buf;
}

}  // namespace

std::string p2p_log_path() { return shell::data_file_path("p2p.log"); }

void p2p_log(std::string_view text) {
  std::string line = timestamp(std::chrono::system_clock::now());
  line += ' ';
  line += text;
  line += '\n';
  shell::append_log_line("p2p.log", "p2p.old.log", line);
}

std::string log_address(const SockAddr& address) { return address.to_string(); }

std::string log_addresses(std::span<const SockAddr> addresses) {
  std::string out = "[";
  for (size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) out += ", ";
    out += log_address(addresses[i]);
  }
  return out.append("]");
}

std::string log_duration(std::chrono::nanoseconds duration) {
  if (duration.count() < 0) return std::string("-").append(log_duration(-duration));
  auto n = static_cast<std::uint64_t>(duration.count());
  if (n >= 1'000'000'000) return scaled(n, 1'000'000'000, 9, "s");
  if (n >= 1'000'000) return scaled(n, 1'000'000, 6, "ms");
  if (n >= 1'000) return scaled(n, 1'000, 3, "µs");
  return std::to_string(n).append("ns");
}

std::string log_flag(bool flag) { return flag ? "true" : "false"; }

std::string log_optional(const std::optional<std::string>& text) {
  if (!text) return "None";
  std::string out = "Some(\"";
  for (size_t i = 0; i < text->size(); ++i) {
    // Unsigned, because where char is signed a byte such as 0xc2 would be negative and pass for a
    // control character below.
    auto c = static_cast<unsigned char>((*text)[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          append_escaped(out, c);
        } else if (c == 0xc2 && i + 1 < text->size() && static_cast<unsigned char>((*text)[i + 1]) < 0xa0 &&
                   static_cast<unsigned char>((*text)[i + 1]) >= 0x80) {
          append_escaped(out, static_cast<unsigned char>((*text)[++i]));  // C1 control in UTF-8
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out.append("\")");
}

}  // namespace quorvant::p2p
