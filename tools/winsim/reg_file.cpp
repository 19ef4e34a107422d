/*
 * Converts registry keys and values to the text of a .reg file and back. Writing gives each value
 * the most readable form that keeps its bytes, with hex as the fallback, and encodes the result as
 * UTF-16 with a byte order mark. Reading decodes the bytes, checks the header, joins continued
 * lines and turns the rest into a list of operations in file order. It changes no registry itself:
 * the caller must apply the operations in that order, as values depend on the key created before
 * them.
 */
#include "reg_file.h"

#include <cstdio>

#include "core/hex.h"
#include "core/text.h"

namespace winsim {
namespace {

namespace core = quorvant::core;
using namespace quorvant::platform;

constexpr std::string_view HEADER_V5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view HEADER_V4 = "REGEDIT4";
constexpr size_t WRAP_AFTER = 76;  // a line holding this many characters and a comma is continued

// Puts a backslash before each backslash and quote, which read_quoted takes away again.
std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// The text of a string value when the quoted form gives back exactly its bytes.
std::optional<std::string> quotable_text(const RegValue& v) {
  // The data must hold at least the two bytes of the closing zero character, as they are cut off
  // below.
  if (v.type != REG_TYPE_SZ || v.data.size() < 2 || !core::is_valid_utf16le(v.data)) return std::nullopt;
  std::string text = core::decode_utf16le_lossy(std::string_view(v.data).substr(0, v.data.size() - 2));
  // A line break or zero character cannot stand inside a quoted line. Encoding the text again
  // catches data that differs in any other way. The length 3 is needed, or the search set would
  // end at its leading zero.
  if (text.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos || reg_sz(text).data != v.data)
    return std::nullopt;
  return text;
}

// `line` comes with the value's name and type already in it, so a long name makes the first line
// wrap sooner. Without data it is returned as it is, plus the line end.
std::string hex_lines(std::string line, std::string_view data) {
  std::string out;
  static constexpr char DIGITS[] = "0123456789abcdef";
  for (size_t i = 0; i < data.size(); ++i) {
    auto b = static_cast<unsigned char>(data[i]);
    line += DIGITS[b >> 4];
    line += DIGITS[b & 0xF];
    if (i + 1 == data.size()) break;
    line += ',';
    // Continued lines start with two spaces and take three characters a byte, so they wrap after
    // 25 bytes: 2 + 75 = 77, which is over 76.
    if (line.size() > WRAP_AFTER) {
      out += line + "\\\r\n";
      line = "  ";
    }
  }
  return out + line + "\r\n";
}

// ---- reading ----

std::string decode_file(std::string_view bytes) {
  // The byte order mark picks the encoding and is cut off. A file without one is read as code page
  // 1251.
  if (bytes.starts_with("\xFF\xFE")) return core::decode_utf16le_lossy(bytes.substr(2));
  if (bytes.starts_with("\xEF\xBB\xBF")) return core::decode_utf8_lossy(bytes.substr(3));
  return core::decode_cp1251(bytes);
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // With "<=" an empty text still gives one empty line, and so does the end of a text that closes
  // with a line break.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string line(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Reads a quoted text at `pos` (on the opening quote); \\ and \" are escapes.
std::optional<std::string> read_quoted(std::string_view line, size_t& pos) {
  // On success `pos` ends up just past the closing quote, where the caller reads on. A text
  // without a closing quote gives nullopt.
  if (pos >= line.size() || line[pos] != '"') return std::nullopt;
  std::string out;
  for (++pos; pos < line.size(); ++pos) {
    char c = line[pos];
    // A backslash before any other character is kept as an ordinary one, so "C:\dir" is read
    // unchanged.
    if (c == '\\' && pos + 1 < line.size() && (line[pos + 1] == '\\' || line[pos + 1] == '"')) {
      out += line[++pos];
    } else if (c == '"') {
      ++pos;
      return out;
    } else {
      out += c;
    }
  }
  return std::nullopt;
}

// Reads bytes of one or two digits split by commas or blanks, so "1,ff" gives 01 and FF. An empty
// list is valid and gives empty data.
std::optional<std::string> hex_bytes(std::string_view list) {
  std::string out;
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && (list[i] == ' ' || list[i] == '\t' || list[i] == ',')) ++i;
    if (i >= list.size()) break;
    size_t start = i;
    while (i < list.size() && core::hex_digit_value(list[i]) >= 0) ++i;
    size_t digits = i - start;
    // No digits means a character that is neither hex nor a separator. Without this exit the loop
    // would stay on it forever.
    if (digits == 0 || digits > 2) return std::nullopt;
    int v = 0;
    for (size_t k = start; k < i; ++k) v = v * 16 + core::hex_digit_value(list[k]);
    out += static_cast<char>(v);
  }
  return out;
}

// The data after "=" of a value line, or nothing when it cannot be read.
std::optional<RegValue> parse_data(std::string_view data, bool regedit4) {
  data = trim(data);
  if (data.starts_with('"')) {
    size_t pos = 0;
    auto text = read_quoted(data, pos);
    if (!text) return std::nullopt;
    return reg_sz(*text);
  }
  // Only the start is lower-cased, as the prefixes are short and hex data can be long.
  std::string lower = core::ascii_lower(data.substr(0, std::min<size_t>(data.size(), 16)));
  if (lower.starts_with("dword:")) {
    std::string_view digits = trim(data.substr(6));
    // At most 8 hex digits, so the number fits 32 bits. They are hex without a prefix: "dword:10"
    // is 16.
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    std::uint32_t n = 0;
    for (char c : digits) {
      int d = core::hex_digit_value(c);
      if (d < 0) return std::nullopt;
      n = n * 16 + static_cast<std::uint32_t>(d);
    }
    return reg_dword(n);
  }
  if (!lower.starts_with("hex")) return std::nullopt;
  std::uint32_t type = REG_TYPE_BINARY;
  size_t colon = data.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // What stands between "hex" and the colon: nothing means binary, and "(7)" gives type 7. The
  // limit of 10 characters leaves 8 digits, which fit 32 bits.
  std::string_view spec = data.substr(3, colon - 3);
  if (!spec.empty()) {
    if (spec.size() < 3 || spec.front() != '(' || spec.back() != ')' || spec.size() > 10) return std::nullopt;
    type = 0;
    for (char c : spec.substr(1, spec.size() - 2)) {
      int d = core::hex_digit_value(c);
      if (d < 0) return std::nullopt;
      type = type * 16 + static_cast<std::uint32_t>(d);
    }
  }
  auto bytes = hex_bytes(data.substr(colon + 1));
  if (!bytes) return std::nullopt;
  // REGEDIT4 files carry texts in the ANSI code page; the registry keeps UTF-16.
  if (regedit4 && (type == REG_TYPE_SZ || type == REG_TYPE_EXPAND_SZ || type == REG_TYPE_MULTI_SZ))
    *bytes = core::encode_utf16le(core::decode_cp1251(*bytes));
  return RegValue{type, *bytes};
}

}  // namespace

// Knows the long names only, in any case. Short ones such as HKLM are added by parse_key_name in
// reg.cpp, so a .reg file cannot use them.
std::optional<RegRoot> long_root_name(std::string_view name) {
  for (RegRoot root : {RegRoot::classes_root, RegRoot::current_user, RegRoot::local_machine, RegRoot::users,
                       RegRoot::current_config})
    if (core::iequals_ascii(name, reg_root_long_name(root))) return root;
  return std::nullopt;
}

std::string reg_value_lines(const RegNamedValue& v) {
  std::string head = v.name.empty() ? "@=" : "\"" + escaped(v.name) + "\"=";
  if (auto text = quotable_text(v.value)) return head + "\"" + escaped(*text) + "\"\r\n";
  // A DWORD of any other size falls through to the hex form, which keeps its bytes as they are.
  if (v.value.type == REG_TYPE_DWORD && v.value.data.size() == 4) {
    std::uint32_t n = 0;
    for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(v.value.data[i]);
    char buf[16];
    std::snprintf(buf, sizeof buf, "dword:%08x", n);
    return head + buf + "\r\n";
  }
  // Binary data is plain "hex:", and other types carry their number in hex, such as "hex(7):" for
  // REG_MULTI_SZ.
  char type[24] = "hex:";
  if (v.value.type != REG_TYPE_BINARY) std::snprintf(type, sizeof type, "hex(%x):", v.value.type);
  return hex_lines(head + type, v.value.data);
}

// Keeps the order of the given keys, so parents must already come before their subkeys. A key
// without values still gets its heading, and importing that creates it.
std::string reg_file_bytes(const std::vector<RegFileKey>& keys) {
  std::string text = std::string(HEADER_V5) + "\r\n\r\n";
  for (const auto& key : keys) {
    text += "[" + key.name + "]\r\n";
    for (const auto& v : key.values) text += reg_value_lines(v);
    text += "\r\n";
  }
  return "\xFF\xFE" + core::encode_utf16le(text);
}

// Fails only when the first non-blank line is not a known header. Later lines that cannot be read
// are skipped, and the rest still takes effect.
std::expected<std::vector<RegFileOp>, std::string> parse_reg_file(std::string_view bytes) {
  std::vector<std::string> lines = split_lines(decode_file(bytes));
  size_t i = 0;
  while (i < lines.size() && trim(lines[i]).empty()) ++i;
  if (i == lines.size()) return std::unexpected("not a registry script");
  std::string_view header = trim(lines[i]);
  bool regedit4 = header == HEADER_V4;
  if (!regedit4 && header != HEADER_V5) return std::unexpected("not a registry script");

  std::vector<RegFileOp> ops;
  std::optional<std::pair<RegRoot, std::string>> key;  // the key that value lines apply to
  for (++i; i < lines.size(); ++i) {
    std::string line(trim(lines[i]));
    // A line ending in a backslash goes on in the next one (long hex data).
    while (!line.empty() && line.back() == '\\' && i + 1 < lines.size() && !line.starts_with("[")) {
      line.pop_back();
      line += trim(lines[++i]);
    }
    if (line.empty() || line.starts_with(';')) continue;
    if (line.starts_with('[')) {
      // Takes the last bracket, since a key name may itself contain "]".
      size_t close = line.rfind(']');
      // Forgets the previous key before anything can be skipped, or values under an unreadable
      // heading would go to the key above it.
      key.reset();
      if (close == std::string::npos) continue;
      std::string_view name = trim(std::string_view(line).substr(1, close - 1));
      bool remove = name.starts_with('-');
      if (remove) name.remove_prefix(1);
      size_t sep = name.find('\\');
      auto root = long_root_name(name.substr(0, sep));
      if (!root) continue;
      std::string path(sep == std::string_view::npos ? std::string_view{} : name.substr(sep + 1));
      // "[-HKEY_CURRENT_USER\X]" becomes a deletion and sets no current key, so value lines under
      // it are ignored.
      ops.push_back({remove ? RegFileOp::delete_key : RegFileOp::create_key, *root, path, {}, {}});
      if (!remove) key.emplace(*root, path);
      continue;
    }
    if (!key) continue;
    std::string value_name;
    size_t pos = 0;
    if (line.starts_with('@')) {
      // "@" stands for the default value, whose name stays empty.
      pos = 1;
    } else {
      auto name = read_quoted(line, pos);
      if (!name) continue;
      value_name = *name;
    }
    std::string_view rest = trim(std::string_view(line).substr(pos));
    if (!rest.starts_with('=')) continue;
    rest = trim(rest.substr(1));
    // A bare "-" deletes the value. A quoted "-" is still text, as its quotes are part of what is
    // compared.
    if (rest == "-") {
      ops.push_back({RegFileOp::delete_value, key->first, key->second, value_name, {}});
      continue;
    }
    auto value = parse_data(rest, regedit4);
    if (!value) continue;
    ops.push_back({RegFileOp::set_value, key->first, key->second, value_name, *value});
  }
  return ops;
}

}  // namespace winsim
