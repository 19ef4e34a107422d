/*
 * Cuts command text into lines, words and arguments for the interpreter's parts. Both argument
 * splitters run through one quote-aware loop and differ in the predicate they hand it, so a change
 * to quoting reaches both. The pieces keep their quotes, which START for one strips with unquoted
 * when it needs the bare text.
 */
#include "cmd_text.h"

#include <functional>

namespace winsim {
namespace {

std::vector<std::string> split_outside_quotes(std::string_view text, const std::function<bool(char)>& separates) {
  std::vector<std::string> parts;
  std::string current;
  bool quoted = false, any = false;
  for (char c : text) {
    if (c == '"') quoted = !quoted;
    // Runs of separators make no empty parts: a,,"b c" split at argument delimiters gives a and "b
    // c" with its quotes. An unclosed quote keeps the rest of the text in one part.
    if (!quoted && separates(c)) {
      if (any) parts.push_back(std::move(current));
      current.clear();
      any = false;
      continue;
    }
    current += c;
    any = true;
  }
  if (any) parts.push_back(std::move(current));
  return parts;
}

}  // namespace

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_argument_delimiter(char c) { return is_blank(c) || c == ',' || c == ';' || c == '='; }

std::string_view trim_left(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  return s;
}

std::string unquoted(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != '"') out += c;
  return out;
}

size_t first_word_end(std::string_view text) {
  if (text.starts_with('"')) {
    size_t close = text.find('"', 1);
    return close == std::string_view::npos ? text.size() : close + 1;
  }
  size_t end = 0;
  while (end < text.size() && !is_blank(text[end])) ++end;
  return end;
}

std::vector<std::string> split_lines(std::string_view bytes) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Empty input gives no lines, while a blank line inside gives an empty one.
  while (start < bytes.size()) {
    size_t nl = bytes.find('\n', start);
    std::string line(bytes.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::vector<std::string> split_batch_arguments(std::string_view text) {
  return split_outside_quotes(text, is_argument_delimiter);
}

std::vector<std::string> split_words(std::string_view text) { return split_outside_quotes(text, is_blank); }

}  // namespace winsim
