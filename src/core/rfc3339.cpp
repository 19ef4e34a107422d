/*
 * Converts between RFC 3339 text and nanosecond time points. Parsing reads the date and clock
 * fields at fixed columns, then walks the variable tail of fraction and offset with one position
 * that must finish exactly at the end of the text. Formatting splits the time into a UTC day and
 * the time within it.
 */
#include "core/rfc3339.h"

#include <cstdio>

namespace quorvant::core {
namespace {

using namespace std::chrono;

// Reads exactly `width` digits at `pos`.
std::optional<int> digits(std::string_view s, size_t pos, size_t width) {
  // A field running past the end gives nothing, so the parser needs no length check of its own.
  if (pos + width > s.size()) return std::nullopt;
  int v = 0;
  for (size_t i = pos; i < pos + width; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

bool is_at(std::string_view s, size_t pos, char c) { return pos < s.size() && s[pos] == c; }

}  // namespace

std::optional<SystemTimeNs> parse_rfc3339(std::string_view s) {
  auto y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2);
  if (!y || !mo || !d || !is_at(s, 4, '-') || !is_at(s, 7, '-')) return std::nullopt;
  if (!(is_at(s, 10, 'T') || is_at(s, 10, 't') || is_at(s, 10, ' '))) return std::nullopt;
  auto h = digits(s, 11, 2), mi = digits(s, 14, 2), sec = digits(s, 17, 2);
  if (!h || !mi || !sec || !is_at(s, 13, ':') || !is_at(s, 16, ':')) return std::nullopt;
  if (*h > 23 || *mi > 59 || *sec > 60) return std::nullopt;
  year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
  if (!date.ok()) return std::nullopt;

  size_t pos = 19;
  nanoseconds fraction{0};
  if (is_at(s, pos, '.')) {
    ++pos;
    size_t start = pos;
    long long ns = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits after the ninth are passed over without rounding, which also keeps ns from
      // overflowing.
      if (pos - start < 9) ns = ns * 10 + (s[pos] - '0');
      ++pos;
    }
    if (pos == start) return std::nullopt;
    // Scales to nanoseconds: ".5" reads as 5 and is multiplied by ten eight times, giving
    // 500000000.
    for (size_t n = pos - start; n < 9; ++n) ns *= 10;
    fraction = nanoseconds{ns};
  }

  minutes offset{0};
  if (is_at(s, pos, 'Z') || is_at(s, pos, 'z')) {
    ++pos;
  } else if (is_at(s, pos, '+') || is_at(s, pos, '-')) {
    auto oh = digits(s, pos + 1, 2), om = digits(s, pos + 4, 2);
    if (!oh || !om || !is_at(s, pos + 3, ':') || *oh > 23 || *om > 59) return std::nullopt;
    offset = hours{*oh} + minutes{*om};
    if (s[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;

  // Plain addition lets second 60 roll over: 23:59:60 becomes 00:00:00 of the next day.
  SystemTimeNs local = sys_days{date} + hours{*h} + minutes{*mi} + seconds{*sec} + fraction;
  // The offset is local time minus UTC, so 12:00+02:00 gives 10:00 UTC.
  return local - offset;
}

std::string format_rfc3339_utc(SystemTimeNs time) {
  // floor rounds down before 1970 too, so the time within the day is not negative.
  auto day_start = floor<days>(time);
  year_month_day date{day_start};
  hh_mm_ss<nanoseconds> clock{time - day_start};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  std::string out = buf;
  long long ns = clock.subseconds().count();
  if (ns != 0) {
    char frac[32];
    // The shortest exact width is chosen: 500000000 gives ".500", 120000 gives ".000120" and 1500
    // gives ".000001500".
    if (ns % 1000000 == 0)
      std::snprintf(frac, sizeof frac, ".%03lld", ns / 1000000);
    else if (ns % 1000 == 0)
      std::snprintf(frac, sizeof frac, ".%06lld", ns / 1000);
    else
      std::snprintf(frac, sizeof frac, ".%09lld", ns);
    out += frac;
  }
  return out + "+00:00";
}

}  // namespace quorvant::core
