#include "cmd_parse.h"

#include "cmd_text.h"

#include <algorithm>

#include "core/text.h"

namespace winsim {
namespace {

namespace core = quorvant::core;


std::unexpected<std::string> unexpected_token(std::string_view token) {
  return std::unexpected(std::string(token) + " was unexpected at this time.");
}
std::unexpected<std::string> incorrect_syntax() {
  return std::unexpected(std::string("The syntax of the command is incorrect."));
}
// Characters that separate a command's first word from the rest.
bool is_delimiter(char c) { return is_blank(c) || c == ',' || c == ';' || c == '='; }

class Parser {
 public:
  Parser(const std::string& line, const MoreLines& more) : line_(line), more_(more) {}

  std::expected<CommandPtr, std::string> parse() {
    auto cmd = sequence(0);
    if (!cmd) return cmd;
    skip_blanks();
    if (!at_end()) return unexpected_token(std::string(1, peek()));
    return cmd;
  }

 private:
  using Result = std::expected<CommandPtr, std::string>;

  bool at_end() const { return pos_ >= line_.size(); }
  char peek(size_t ahead = 0) const { return pos_ + ahead < line_.size() ? line_[pos_ + ahead] : '\0'; }
  void skip_blanks() {
    while (!at_end() && is_blank(peek())) ++pos_;
  }
  // Moves to the next line of a block; false at the end of the script.
  bool next_line() {
    auto more = more_ ? more_() : std::nullopt;
    if (!more) return false;
    line_ = *more;
    pos_ = 0;
    return true;
  }
  // The word at the position, lower-cased, when it is followed by a delimiter or the end.
  bool word_is(std::string_view word, bool paren_may_follow = false) const {
    if (!core::iequals_ascii(std::string_view(line_).substr(pos_, word.size()), word)) return false;
    char after = peek(word.size());
    return after == '\0' || is_delimiter(after) || (paren_may_follow && after == '(');
  }

  static CommandPtr joined(Command::Kind kind, CommandPtr left, CommandPtr right) {
    auto c = std::make_unique<Command>();
    c->kind = kind;
    c->parts.push_back(std::move(left));
    c->parts.push_back(std::move(right));
    return c;
  }

  // Commands joined by '&' (and, inside a block, by line ends).
  Result sequence(int depth) {
    auto left = or_list(depth);
    if (!left) return left;
    for (;;) {
      skip_blanks();
      if (at_end()) {
        if (depth == 0 || !next_line()) return left;
        auto right = or_list(depth);
        if (!right) return right;
        left = joined(Command::sequence, std::move(*left), std::move(*right));
        continue;
      }
      if (peek() == ')' && depth > 0) return left;
      if (peek() != '&') return left;
      ++pos_;
      auto right = or_list(depth);
      if (!right) return right;
      left = joined(Command::sequence, std::move(*left), std::move(*right));
    }
  }

  Result or_list(int depth) {
    auto left = and_list(depth);
    while (left) {
      skip_blanks();
      if (peek() != '|' || peek(1) != '|') break;
      pos_ += 2;
      auto right = and_list(depth);
      if (!right) return right;
      left = joined(Command::or_else, std::move(*left), std::move(*right));
    }
    return left;
  }

  Result and_list(int depth) {
    auto left = pipeline(depth);
    while (left) {
      skip_blanks();
      if (peek() != '&' || peek(1) != '&') break;
      pos_ += 2;
      auto right = pipeline(depth);
      if (!right) return right;
      left = joined(Command::and_then, std::move(*left), std::move(*right));
    }
    return left;
  }

  Result pipeline(int depth) {
    auto left = command(depth);
    while (left) {
      skip_blanks();
      if (peek() != '|' || peek(1) == '|') break;
      ++pos_;
      auto right = command(depth);
      if (!right) return right;
      left = joined(Command::pipe, std::move(*left), std::move(*right));
    }
    return left;
  }

  Result command(int depth) {
    while (!at_end() && (is_delimiter(peek()))) ++pos_;
    bool quiet = false;
    while (peek() == '@') {
      quiet = true;
      ++pos_;
      skip_blanks();
    }
    Result result = std::make_unique<Command>();
    if (at_end() || peek() == '&' || peek() == '|' || (peek() == ')' && depth > 0)) {
      // An empty command is allowed only where nothing else is expected.
      if (!at_end() && peek() != ')') return unexpected_token(std::string(1, peek()));
    } else if (peek() == '(') {
      result = block(depth);
    } else if (word_is("if")) {
      result = if_statement(depth);
    } else if (word_is("for")) {
      result = for_statement(depth);
    } else if (word_is("rem") || (peek() == ':' && depth > 0)) {
      (*result)->kind = Command::simple;
      (*result)->text = line_.substr(pos_);  // a remark ends only with the line
      pos_ = line_.size();
    } else {
      result = simple(depth);
    }
    if (result) (*result)->quiet = quiet;
    return result;
  }

  Result block(int depth) {
    ++pos_;  // '('
    auto body = sequence(depth + 1);
    if (!body) return body;
    auto c = std::make_unique<Command>();
    c->kind = Command::block;
    c->parts.push_back(std::move(*body));
    skip_blanks();
    if (peek() == ')') ++pos_;
    // Redirections may follow the closing parenthesis.
    for (;;) {
      skip_blanks();
      if (peek() != '>' && peek() != '<' && !(is_digit(peek()) && peek(1) == '>')) break;
      int handle = -1;
      if (is_digit(peek())) {
        handle = peek() - '0';
        ++pos_;
      }
      auto r = redirection(handle, depth);
      if (!r) return std::unexpected(r.error());
      c->redirections.push_back(*r);
    }
    return c;
  }

  // A word of an IF condition: quoted runs keep their quotes; "==" ends it.
  std::string condition_word() {
    std::string word;
    bool quoted = false;
    while (!at_end()) {
      char c = peek();
      if (!quoted && (is_blank(c) || (c == '=' && peek(1) == '='))) break;
      if (!quoted && (c == '&' || c == '|' || c == '<' || c == '>' || c == '(' || c == ')')) break;
      if (!quoted && c == '^' && pos_ + 1 < line_.size()) {
        word += line_[++pos_];
        ++pos_;
        continue;
      }
      if (c == '"') quoted = !quoted;
      word += c;
      ++pos_;
    }
    return word;
  }

  // What a condition or a loop runs: a block (which IF may follow with ELSE) or the rest of the line.
  Result body_of(int depth, CommandPtr* else_branch) {
    skip_blanks();
    if (at_end()) return incorrect_syntax();
    if (peek() != '(') return sequence(depth);
    auto then = block(depth);
    if (!then || !else_branch) return then;
    skip_blanks();
    if (word_is("else", true)) {
      pos_ += 4;
      skip_blanks();
      auto otherwise = peek() == '(' ? block(depth) : sequence(depth);
      if (!otherwise) return otherwise;
      *else_branch = std::move(*otherwise);
    }
    return then;
  }

  Result if_statement(int depth) {
    pos_ += 2;
    auto c = std::make_unique<Command>();
    c->kind = Command::if_command;
    Condition& cond = c->condition;
    skip_blanks();
    if (word_is("/i")) {
      cond.ignore_case = true;
      pos_ += 2;
      skip_blanks();
    }
    if (word_is("not")) {
      cond.negate = true;
      pos_ += 3;
      skip_blanks();
    }
    static const std::pair<std::string_view, Condition::Test> TESTS[] = {
        {"errorlevel", Condition::errorlevel}, {"exist", Condition::exist}, {"defined", Condition::defined}};
    bool keyword = false;
    for (const auto& [word, test] : TESTS) {
      if (!word_is(word)) continue;
      keyword = true;
      cond.test = test;
      pos_ += word.size();
      skip_blanks();
      cond.left = condition_word();
      if (cond.left.empty()) return incorrect_syntax();
      break;
    }
    if (!keyword) {
      cond.left = condition_word();
      skip_blanks();
      if (peek() == '=' && peek(1) == '=') {
        cond.op = "==";
        pos_ += 2;
      } else {
        size_t start = pos_;
        while (!at_end() && !is_blank(peek())) ++pos_;
        cond.op = core::ascii_lower(std::string_view(line_).substr(start, pos_ - start));
        static const std::string OPS[] = {"equ", "neq", "lss", "leq", "gtr", "geq"};
        if (std::find(std::begin(OPS), std::end(OPS), cond.op) == std::end(OPS))
          return unexpected_token(line_.substr(start, pos_ - start));
      }
      skip_blanks();
      cond.right = condition_word();
      if (cond.left.empty()) return unexpected_token(cond.op == "==" ? "=" + cond.right : cond.op);
      if (cond.right.empty()) return incorrect_syntax();
    }
    auto then = body_of(depth, &c->else_branch);
    if (!then) return then;
    c->then_branch = std::move(*then);
    return c;
  }

  Result for_statement(int depth) {
    pos_ += 3;
    auto c = std::make_unique<Command>();
    c->kind = Command::for_command;
    Loop& loop = c->loop;
    skip_blanks();
    if (word_is("/l")) {
      loop.mode = Loop::range;
      pos_ += 2;
    } else if (word_is("/f")) {
      loop.mode = Loop::lines;
      pos_ += 2;
      skip_blanks();
      if (peek() == '"') {
        size_t close = line_.find('"', pos_ + 1);
        if (close == std::string::npos) return incorrect_syntax();
        loop.options = line_.substr(pos_ + 1, close - pos_ - 1);
        pos_ = close + 1;
      }
    }
    skip_blanks();
    if (peek() != '%' || pos_ + 1 >= line_.size()) return incorrect_syntax();
    loop.variable = peek(1);
    pos_ += 2;
    skip_blanks();
    if (!word_is("in", true)) return unexpected_token(line_.substr(pos_, line_.find(' ', pos_) - pos_));
    pos_ += 2;
    skip_blanks();
    if (peek() != '(') return unexpected_token(std::string(1, peek()));
    // /F's sources may quote a command or a text that holds parentheses.
    char quote = 0;
    size_t start = ++pos_;
    for (; !at_end() && (quote || peek() != ')'); ++pos_) {
      char ch = peek();
      if (quote) {
        if (ch == quote) quote = 0;
      } else if (ch == '"' || (loop.mode == Loop::lines && (ch == '\'' || ch == '`'))) {
        quote = ch;
      }
    }
    if (at_end()) return incorrect_syntax();
    loop.set = line_.substr(start, pos_ - start);
    ++pos_;
    skip_blanks();
    if (!word_is("do", true)) return unexpected_token(line_.substr(pos_, line_.find(' ', pos_) - pos_));
    pos_ += 2;
    auto body = body_of(depth, nullptr);
    if (!body) return body;
    c->body = std::move(*body);
    return c;
  }

  // A redirection at the position ('<' or '>'); `handle` is the digit before it, or -1.
  std::expected<Redirection, std::string> redirection(int handle, int depth) {
    Redirection r{Redirection::write, 1, "", -1};
    if (peek() == '<') {
      r.kind = Redirection::read;
      r.handle = handle < 0 ? 0 : handle;
      ++pos_;
    } else {
      r.handle = handle < 0 ? 1 : handle;
      ++pos_;
      if (peek() == '>') {
        r.kind = Redirection::append;
        ++pos_;
      }
    }
    if (peek() == '&' && is_digit(peek(1))) {
      r.kind = Redirection::duplicate;
      r.source = peek(1) - '0';
      pos_ += 2;
      return r;
    }
    skip_blanks();
    bool quoted = false;
    while (!at_end()) {
      char c = peek();
      if (c == '"') {
        quoted = !quoted;
        ++pos_;
        continue;
      }
      if (!quoted && (is_blank(c) || c == '&' || c == '|' || c == '<' || c == '>' || (c == ')' && depth > 0))) break;
      if (!quoted && c == '^' && pos_ + 1 < line_.size()) ++pos_;
      r.target += line_[pos_++];
    }
    if (r.target.empty()) return incorrect_syntax();
    return r;
  }

  Result simple(int depth) {
    auto c = std::make_unique<Command>();
    c->kind = Command::simple;
    bool quoted = false;
    while (true) {
      if (at_end()) break;
      char ch = peek();
      if (quoted) {
        c->text += ch;
        quoted = ch != '"';
        ++pos_;
        continue;
      }
      if (ch == '"') {
        quoted = true;
        c->text += ch;
        ++pos_;
      } else if (ch == '^') {
        ++pos_;
        if (at_end()) {
          if (!next_line()) break;  // a caret at the end of a line joins the next one
          continue;
        }
        c->text += line_[pos_++];
      } else if (ch == '&' || ch == '|' || (ch == ')' && depth > 0)) {
        break;
      } else if (ch == '<' || ch == '>') {
        int handle = -1;
        size_t n = c->text.size();
        if (n > 0 && is_digit(c->text[n - 1]) && (n == 1 || is_blank(c->text[n - 2]))) {
          handle = c->text[n - 1] - '0';
          c->text.pop_back();
        }
        auto r = redirection(handle, depth);
        if (!r) return std::unexpected(r.error());
        c->redirections.push_back(*r);
      } else {
        c->text += ch;
        ++pos_;
      }
    }
    return c;
  }

  std::string line_;
  size_t pos_ = 0;
  const MoreLines& more_;
};

}  // namespace

std::expected<CommandPtr, std::string> parse_command_line(const std::string& line, const MoreLines& more) {
  return Parser(line, more).parse();
}

}  // namespace winsim
