/*
 * Builds and splits Windows command lines, where a backslash is special only in front of a double
 * quote. The program name follows simpler rules than the arguments, so both directions treat it
 * apart. Joining quotes the further arguments where needed, so that splitting gives them back.
 */
#include "core/command_line.h"

namespace quorvant::core {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string quote_argument(std::string_view arg) {
  // An empty argument still needs quotes, or it would vanish between the blanks.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Doubled so that each pair reads back as one backslash, plus one to escape the quote: a\"b
      // becomes "a\\\"b".
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // The closing quote follows these, so they are doubled too, or the last one would escape it.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::expected<std::string, std::string> build_command_line(const std::vector<std::string>& argv) {
  std::string line;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (a.find('\0') != std::string::npos)
      return std::unexpected("аргумент командной строки содержит нулевой символ");
    if (i == 0) {
      line += a.find_first_of(" \t") != std::string::npos || a.empty() ? "\"" + a + "\"" : a;
    } else {
      line += ' ';
      line += quote_argument(a);
    }
  }
  return line;
}

std::vector<std::string> split_command_line(std::string_view line) {
  std::vector<std::string> args;
  size_t i = 0, n = line.size();

  // Program name: up to the next blank, or the closing quote of a quoted run.
  std::string program;
  bool quoted = false;
  for (; i < n; ++i) {
    char c = line[i];
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && is_blank(c)) break;
    program += c;
  }
  if (n == 0) return args;
  args.push_back(program);

  for (;;) {
    while (i < n && is_blank(line[i])) ++i;
    if (i >= n) break;
    std::string arg;
    bool in_quotes = false;
    for (; i < n; ++i) {
      char c = line[i];
      if (c == '\\') {
        size_t run = 0;
        while (i < n && line[i] == '\\') {
          ++run;
          ++i;
        }
        if (i < n && line[i] == '"') {
          arg.append(run / 2, '\\');
          // An odd run escapes the quote: three backslashes and a quote give one backslash and a
          // literal quote.
          if (run % 2 == 1) {
            arg += '"';
            continue;
          }
          --i;  // the quote is handled as a quote
          continue;
        }
        arg.append(run, '\\');
        // The run loop stopped one past the last backslash; stepping back cancels the outer ++i.
        --i;
        continue;
      }
      if (c == '"') {
        if (in_quotes && i + 1 < n && line[i + 1] == '"') {
          arg += '"';
          ++i;
          continue;
        }
        in_quotes = !in_quotes;
        continue;
      }
      if (!in_quotes && is_blank(c)) break;
      arg += c;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace quorvant::core
