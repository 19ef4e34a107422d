#include "core/json_wire.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "core/json.h"
#include "core/json_members.h"
#include "core/text.h"

namespace quorvant::core {
namespace {

using Serializer = nlohmann::detail::serializer<Json>;

#if defined(__x86_64__) && defined(__GNUC__)
// The same test 64 bytes at a time, for processors with AVX2 (most made since 2013): it halves
// the time of the scan that a megabyte string spends most of its writing and reading in.
// As signed bytes, everything from 0x80 up is negative: one "less than 0x20" finds both those
// and the control characters.
__attribute__((target("avx2"))) inline std::uint32_t wide_specials(const char* at) {
  __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  __m256i hit = _mm256_or_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(0x20), x),
                                _mm256_or_si256(_mm256_cmpeq_epi8(x, _mm256_set1_epi8('"')),
                                                _mm256_cmpeq_epi8(x, _mm256_set1_epi8('\\'))));
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(hit));
}

__attribute__((target("avx2"))) size_t wide_plain_run(std::string_view s, size_t i) {
  size_t start = i;
  while (s.size() - i >= 64) {
    std::uint64_t hits = wide_specials(s.data() + i) | std::uint64_t{wide_specials(s.data() + i + 32)} << 32;
    if (hits != 0) return i - start + static_cast<size_t>(std::countr_zero(hits));
    i += 64;
  }
  return i - start;
}

const bool HAS_AVX2 = __builtin_cpu_supports("avx2");
#endif

// How many leading bytes of `s` from `i` on are ASCII that a JSON string holds as it is (not a
// control character, quote or backslash): sixteen at a time where the processor has SSE2 (every
// x86-64 does), else eight, as long strings are mostly such runs and both the writer and the
// reader of a megabyte message go over every byte.
size_t plain_run(std::string_view s, size_t i) {
  size_t start = i;
#if defined(__x86_64__) && defined(__GNUC__)
  if (HAS_AVX2 && s.size() - i >= 64) {
    size_t run = wide_plain_run(s, i);
    i += run;
    if (s.size() - i >= 64) return run;  // it stopped at a special byte
  }
#endif
#if defined(__SSE2__)
  // As signed bytes, everything from 0x80 up is negative: one "less than 0x20" finds both those
  // and the control characters.
  const __m128i space = _mm_set1_epi8(0x20), quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  auto specials = [&](const char* at) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    __m128i hit = _mm_or_si128(_mm_cmplt_epi8(x, space), _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
  };
  while (s.size() - i >= 32) {
    unsigned low = specials(s.data() + i), high = specials(s.data() + i + 16);
    if ((low | high) != 0) return i - start + static_cast<size_t>(std::countr_zero(low | high << 16));
    i += 32;
  }
  while (s.size() - i >= 16) {
    if (unsigned hit = specials(s.data() + i); hit != 0) return i - start + static_cast<size_t>(std::countr_zero(hit));
    i += 16;
  }
#else
  constexpr std::uint64_t ONES = 0x0101010101010101ull, HIGHS = 0x8080808080808080ull;
  auto has_zero = [](std::uint64_t v) { return (v - ONES) & ~v & HIGHS; };
  while (s.size() - i >= 8) {
    std::uint64_t x;
    std::memcpy(&x, s.data() + i, 8);
    std::uint64_t special = (x & HIGHS) | ((x - 0x20 * ONES) & ~x & HIGHS) | has_zero(x ^ ('"' * ONES)) |
                            has_zero(x ^ ('\\' * ONES));
    if (special) break;
    i += 8;
  }
#endif
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80 || c < 0x20 || c == '"' || c == '\\') break;
    ++i;
  }
  return i - start;
}

void append_escape(unsigned char c, std::string& out) {
  switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\t': out += "\\t"; break;
    case '\n': out += "\\n"; break;
    case '\f': out += "\\f"; break;
    case '\r': out += "\\r"; break;
    default: {
      static constexpr char HEX[] = "0123456789abcdef";
      out += "\\u00";
      out += HEX[c >> 4];
      out += HEX[c & 0xF];
    }
  }
}

// The string quoted and escaped as the library's writer does (UTF-8 kept as it is); false, with
// nothing written, when it is not valid UTF-8.
bool append_string(std::string_view s, std::string& out) {
  size_t mark = out.size();
  out.push_back('"');
  size_t run = 0;
  for (size_t i = 0; i < s.size();) {
    i += plain_run(s, i);
    if (i == s.size()) break;
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      int length = utf8_sequence(s, i);
      if (length < 0) {
        out.resize(mark);
        return false;
      }
      i += static_cast<size_t>(length);
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(s.data() + run, i - run);
    append_escape(c, out);
    run = ++i;
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
  return true;
}

// Invalid UTF-8: the library's writer throws its own error for it.
void append_string_value(const Json& value, std::string_view s, std::string& out, Serializer& serializer) {
  if (!append_string(s, out)) serializer.dump(value, false, false, 0);
}

// Where a value stands in the text: `indent` spaces per level (compact when negative).
struct Layout {
  int indent;
  int level;
  Layout inner() const { return {indent, level + 1}; }
};

// Before a member or an element: its separator, and in the pretty form its own line.
void begin_item(std::string& out, bool first, Layout at) {
  if (!first) out.push_back(',');
  if (at.indent < 0) return;
  out.push_back('\n');
  out.append(static_cast<size_t>(at.indent * at.level), ' ');
}

// After the last member or element of a non-empty container, in the pretty form.
void end_items(std::string& out, Layout at) {
  if (at.indent < 0) return;
  out.push_back('\n');
  out.append(static_cast<size_t>(at.indent * at.level), ' ');
}

void append_value(const Json& value, std::string& out, Serializer& serializer, Layout at) {
  switch (value.type()) {
    case Json::value_t::object: {
      std::vector<const Json::object_t::value_type*> members;
      members.reserve(value.size());
      for (const auto& member : value.get_ref<const Json::object_t&>()) members.push_back(&member);
      // std::string compares its bytes as unsigned char: byte order.
      std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->first < b->first; });
      out.push_back('{');
      for (size_t i = 0; i < members.size(); ++i) {
        begin_item(out, i == 0, at.inner());
        if (!append_string(members[i]->first, out)) serializer.dump(Json(members[i]->first), false, false, 0);
        out.append(at.indent < 0 ? ":" : ": ");
        append_value(members[i]->second, out, serializer, at.inner());
      }
      if (!members.empty()) end_items(out, at);
      out.push_back('}');
      return;
    }
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const Json& item : value) {
        begin_item(out, first, at.inner());
        first = false;
        append_value(item, out, serializer, at.inner());
      }
      if (!first) end_items(out, at);
      out.push_back(']');
      return;
    }
    case Json::value_t::string:
      append_string_value(value, value.get_ref<const std::string&>(), out, serializer);
      return;
    default:
      serializer.dump(value, false, false, 0);
  }
}

// The value's text in `layout`; the writer's error for a string that is not valid UTF-8.
std::expected<void, std::string> append_sorted(const Json& value, std::string& out, Layout layout) {
  try {
    Serializer serializer(nlohmann::detail::output_adapter<char, std::string>(out), ' ');
    append_value(value, out, serializer, layout);
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

class WireParser {
 public:
  WireParser(std::string_view text, size_t max_depth) : text_(text), max_depth_(max_depth) {}

  std::expected<Json, std::string> run() {
    if (text_.starts_with(UTF8_BOM)) pos_ = UTF8_BOM.size();
    Json out;
    skip_space();
    if (!value(out, 0)) return error();
    skip_space();
    if (pos_ != text_.size()) {
      fail("unexpected text after the document");
      return error();
    }
    return out;
  }

 private:
  std::unexpected<std::string> error() const {
    TextPosition at = position_of(text_, error_at_);
    return std::unexpected(error_ + " at line " + std::to_string(at.line) + ", column " + std::to_string(at.column));
  }
  bool fail(const char* what) {
    error_ = what;
    error_at_ = pos_;
    return false;
  }
  void skip_space() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }
  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

  bool value(Json& out, size_t depth) {
    if (pos_ >= text_.size()) return fail("unexpected end of input");
    switch (text_[pos_]) {
      case '{': return object(out, depth);
      case '[': return array(out, depth);
      case '"': {
        std::string s;
        if (!string(s)) return false;
        out = std::move(s);
        return true;
      }
      case 't': return literal("true", true, out);
      case 'f': return literal("false", false, out);
      case 'n': return literal("null", nullptr, out);
      default: return number(out);
    }
  }

  bool literal(std::string_view word, Json meaning, Json& out) {
    if (text_.substr(pos_, word.size()) != word) return fail("invalid literal");
    pos_ += word.size();
    out = std::move(meaning);
    return true;
  }

  bool open(size_t depth) {
    if (max_depth_ != 0 && depth >= max_depth_) return fail("recursion limit exceeded");
    ++pos_;
    skip_space();
    return true;
  }

  // After a member or element: true with more to come, false at the end or on an error.
  bool next(char close, bool& more) {
    skip_space();
    if (at(',')) {
      ++pos_;
      skip_space();
      more = true;
      return true;
    }
    if (at(close)) {
      ++pos_;
      more = false;
      return true;
    }
    return fail(close == '}' ? "expected ',' or '}'" : "expected ',' or ']'");
  }

  bool array(Json& out, size_t depth) {
    if (!open(depth)) return false;
    out = Json::array();
    if (at(']')) {
      ++pos_;
      return true;
    }
    for (bool more = true; more;) {
      out.push_back(Json());
      if (!value(out.back(), depth + 1) || !next(']', more)) return false;
    }
    return true;
  }

  bool object(Json& out, size_t depth) {
    if (!open(depth)) return false;
    out = Json::object();
    auto& members = out.get_ref<Json::object_t&>();
    std::unordered_set<std::string> keys;
    if (at('}')) {
      ++pos_;
      return true;
    }
    bool repeats = false;
    for (bool more = true; more;) {
      if (!at('"')) return fail("expected a key");
      std::string key;
      if (!string(key)) return false;
      skip_space();
      if (!at(':')) return fail("expected ':'");
      ++pos_;
      skip_space();
      repeats = repeats_member(members, keys, key) || repeats;
      members.emplace_back(std::move(key), Json());
      if (!value(members.back().second, depth + 1) || !next('}', more)) return false;
    }
    // A repeated key's earlier values go all at once: the last one keeps the last place.
    if (repeats) drop_repeated_members(members, RepeatPlace::last);
    return true;
  }

  bool hex4(std::uint32_t& code) {
    if (text_.size() - pos_ < 4) return fail("invalid \\u escape");
    code = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[pos_++];
      int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (digit < 0) return fail("invalid \\u escape");
      code = code << 4 | static_cast<std::uint32_t>(digit);
    }
    return true;
  }

  bool unicode_escape(std::string& out) {
    std::uint32_t code;
    if (!hex4(code)) return false;
    if (code >= 0xDC00 && code <= 0xDFFF) return fail("lone low surrogate");
    if (code >= 0xD800 && code <= 0xDBFF) {
      std::uint32_t low;
      if (text_.substr(pos_, 2) != "\\u") return fail("high surrogate without its low half");
      pos_ += 2;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail("high surrogate without its low half");
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, static_cast<char32_t>(code));
    return true;
  }

  bool escape(std::string& out) {
    if (++pos_ >= text_.size()) return fail("unterminated string");
    char c = text_[pos_++];
    switch (c) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': return unicode_escape(out);
      default: --pos_; return fail("invalid escape");
    }
  }

  // Plain runs are copied whole, so a long string costs one scan and one copy.
  bool string(std::string& out) {
    ++pos_;
    for (;;) {
      size_t run = pos_;
      while (pos_ < text_.size()) {
        pos_ += plain_run(text_, pos_);
        if (pos_ == text_.size() || static_cast<unsigned char>(text_[pos_]) < 0x80) break;
        int length = utf8_sequence(text_, pos_);
        if (length < 0) return fail("invalid UTF-8 in a string");
        pos_ += static_cast<size_t>(length);
      }
      out.append(text_.data() + run, pos_ - run);
      if (pos_ >= text_.size()) return fail("unterminated string");
      char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c != '\\') return fail("control character in a string");
      if (!escape(out)) return false;
    }
  }

  bool digits() {
    size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    return pos_ > start;
  }

  bool number(Json& out) {
    size_t start = pos_;
    bool negative = at('-');
    if (negative) ++pos_;
    if (at('0')) {
      ++pos_;
    } else if (!(pos_ < text_.size() && text_[pos_] >= '1' && text_[pos_] <= '9') || !digits()) {
      return fail("invalid value");
    }
    bool fraction = false;
    if (at('.')) {
      ++pos_;
      if (!digits()) return fail("invalid number");
      fraction = true;
    }
    if (at('e') || at('E')) {
      ++pos_;
      if (at('+') || at('-')) ++pos_;
      if (!digits()) return fail("invalid number");
      fraction = true;
    }
    std::string_view token = text_.substr(start, pos_ - start);
    // Integers as the library reads them: signed when negative, else unsigned; too large: a double.
    if (!fraction && integer(token, negative, out)) return true;
    return floating(token, start, out);
  }

  static bool integer(std::string_view token, bool negative, Json& out) {
    const char* end = token.data() + token.size();
    if (negative) {
      std::int64_t v;
      auto [ptr, ec] = std::from_chars(token.data(), end, v);
      if (ec != std::errc() || ptr != end) return false;
      out = v;
    } else {
      std::uint64_t v;
      auto [ptr, ec] = std::from_chars(token.data(), end, v);
      if (ec != std::errc() || ptr != end) return false;
      out = v;
    }
    return true;
  }

  // strtod with the locale's decimal point, as the library reads numbers.
  bool floating(std::string_view token, size_t start, Json& out) {
    std::string copy(token);
    char point = std::localeconv()->decimal_point[0];
    std::replace(copy.begin(), copy.end(), '.', point);
    double v = std::strtod(copy.c_str(), nullptr);
    if (!std::isfinite(v)) {
      pos_ = start;
      return fail("number overflow");
    }
    out = v;
    return true;
  }

  std::string_view text_;
  size_t max_depth_;
  size_t pos_ = 0;
  std::string error_;
  size_t error_at_ = 0;
};

}  // namespace

std::expected<void, std::string> append_compact_sorted(const Json& value, std::string& out) {
  return append_sorted(value, out, {-1, 0});
}

std::expected<void, std::string> append_pretty_sorted(const Json& value, int indent, std::string& out) {
  return append_sorted(value, out, {indent, 0});
}

std::expected<Json, std::string> parse_json_wire(std::string_view text, size_t max_depth) {
  return WireParser(text, max_depth).run();
}

}  // namespace quorvant::core
