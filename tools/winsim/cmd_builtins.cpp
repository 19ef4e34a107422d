// cmd.exe's internal commands that work on the environment, the console and files.
#include <algorithm>

#include "cmd_shell.h"
#include "cmd_text.h"
#include "core/text.h"
#include "platform/fs.h"
#include "platform/name_fold.h"

namespace winsim {
namespace {

namespace core = quorvant::core;
namespace platform = quorvant::platform;
namespace fs = std::filesystem;


// The two ends differ: separators such as commas and equals signs go only from the front, blanks
// from both. " ,= a; " becomes "a;".
std::string trimmed(std::string_view s) {
  while (!s.empty() && (is_blank(s.front()) || s.front() == ',' || s.front() == ';' || s.front() == '=')) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}


// The whole word has to match, in either case: "/S" is the flag "s", "/sq" is not. The length test
// also guarantees that word[0] exists.
bool is_flag(std::string_view word, std::string_view name) {
  return word.size() == name.size() + 1 && word[0] == '/' && core::iequals_ascii(word.substr(1), name);
}

// Splits switches (/x) from the other words.
std::pair<std::vector<std::string>, std::vector<std::string>> switches_and_words(std::string_view args) {
  std::pair<std::vector<std::string>, std::vector<std::string>> out;
  // The first character alone decides, so a path written with a leading slash lands among the
  // switches.
  for (auto& w : split_words(args)) (w.starts_with('/') ? out.first : out.second).push_back(std::move(w));
  return out;
}

bool has_switch(const std::vector<std::string>& switches, std::string_view name) {
  return std::any_of(switches.begin(), switches.end(), [&](const std::string& s) { return is_flag(s, name); });
}

// ---- SET /A ----

class Arithmetic {
 public:
  // A recursive descent parser that calculates while it reads. Each level calls the one that binds
  // tighter: list, assignment, additive, term, unary, primary; all of them advance the shared
  // pos_. Variables are reached only through get and put, and the text is a view whose owner must
  // outlive the object.
  Arithmetic(std::string_view text, std::function<std::optional<std::string>(std::string_view)> get,
             std::function<void(std::string_view, long)> put)
      : text_(text), get_(std::move(get)), put_(std::move(put)) {}

  std::expected<long, std::string> run() {
    auto v = list();
    if (!v) return v;
    skip();
    // Text left over after a complete list means that two values stand side by side, as in "1 2".
    // Assignments made before the error are not undone: "a=1 2" fails with a already set.
    if (pos_ < text_.size()) return std::unexpected("Missing operator.");
    return v;
  }

 private:
  using Value = std::expected<long, std::string>;

  // Quotes count as blanks, so an expression may be quoted as a whole: "x=1+2" reads like x=1+2.
  void skip() {
    while (pos_ < text_.size() && (is_blank(text_[pos_]) || text_[pos_] == '"')) ++pos_;
  }
  // Leading blanks are consumed even when the operator does not match; only the operator itself is
  // left in place then.
  bool take(std::string_view op) {
    skip();
    if (text_.substr(pos_, op.size()) != op) return false;
    pos_ += op.size();
    return true;
  }
  // Bytes from 0x80 up are accepted so that names outside ASCII stay in one piece.
  static bool name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '.' || c == '#' ||
           static_cast<unsigned char>(c) >= 0x80;
  }

  // The value of a list is that of its last element: "a=1,b=2" sets both and gives 2. An error
  // stops it at once.
  Value list() {
    auto v = assignment();
    while (v && take(",")) v = assignment();
    return v;
  }

  Value assignment() {
    skip();
    // Whether a name begins an assignment is known only after the operator behind it has been
    // looked at. If there is none, pos_ returns to this mark and the same text is read again as a
    // plain expression.
    size_t save = pos_;
    std::string name;
    while (pos_ < text_.size() && name_char(text_[pos_]) && !(name.empty() && std::isdigit(static_cast<unsigned char>(text_[pos_]))))
      name += text_[pos_++];
    if (!name.empty()) {
      skip();
      static const char* OPS[] = {"+=", "-=", "*=", "/=", "%=", "="};
      // "==" is not taken as an assignment; in "a==1" the name is read as a value, and the rest
      // ends in the missing operator error.
      for (const char* op : OPS) {
        if (text_.substr(pos_, std::string_view(op).size()) != op || (std::string_view(op) == "=" && text_.substr(pos_, 2) == "=="))
          continue;
        pos_ += std::string_view(op).size();
        // The recursion makes assignments group from the right: "a=b=3" sets b first, then a.
        auto right = assignment();
        if (!right) return right;
        // The old value is read after the right side has been calculated, so changes made there
        // count: with a at 1, "a+=(a=5)" gives 10.
        long left = number_of(name);
        long result = *right;
        switch (op[0]) {
          case '+': result = left + *right; break;
          case '-': result = left - *right; break;
          case '*': result = left * *right; break;
          case '/':
          case '%':
            // Integer division by zero is undefined in C++, so the test has to precede both the
            // quotient and the remainder.
            if (*right == 0) return std::unexpected("Divide by zero error.");
            result = op[0] == '/' ? left / *right : left % *right;
            break;
        }
        put_(name, result);
        return result;
      }
    }
    pos_ = save;
    return additive();
  }

  // The loop groups from the left, so "10-4-3" is 3 and not 9.
  Value additive() {
    auto v = term();
    while (v) {
      if (take("+")) {
        auto r = term();
        if (!r) return r;
        v = *v + *r;
      } else if (take("-")) {
        auto r = term();
        if (!r) return r;
        v = *v - *r;
      } else {
        break;
      }
    }
    return v;
  }

  // Multiplication, division and remainder share one rank and also group from the left: "20/3*2"
  // is 6*2, hence 12, as the quotient is cut to a whole number first.
  Value term() {
    auto v = unary();
    while (v) {
      char op = 0;
      for (char c : {'*', '/', '%'})
        if (take(std::string_view(&c, 1))) op = c;
      if (!op) break;
      auto r = unary();
      if (!r) return r;
      if (op != '*' && *r == 0) return std::unexpected("Divide by zero error.");
      v = op == '*' ? *v * *r : op == '/' ? *v / *r : *v % *r;
    }
    return v;
  }

  // Prefix operators nest through recursion, the innermost applied first: "-~5" takes ~5 as -6 and
  // gives 6. "!" gives 1 for zero and 0 for anything else.
  Value unary() {
    if (take("-")) {
      auto v = unary();
      return v ? Value(-*v) : v;
    }
    if (take("+")) return unary();
    if (take("!")) {
      auto v = unary();
      return v ? Value(*v == 0 ? 1 : 0) : v;
    }
    if (take("~")) {
      auto v = unary();
      return v ? Value(~*v) : v;
    }
    return primary();
  }

  Value primary() {
    skip();
    if (take("(")) {
      // Parentheses hold a full list, assignments included: "(a=2,a*3)" gives 6.
      auto v = list();
      if (!v) return v;
      if (!take(")")) return std::unexpected("Missing closing parenthesis.");
      return v;
    }
    if (pos_ >= text_.size()) return std::unexpected("Missing operand.");
    if (std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
      size_t start = pos_;
      while (pos_ < text_.size() && std::isalnum(static_cast<unsigned char>(text_[pos_]))) ++pos_;
      std::string digits(text_.substr(start, pos_ - start));
      char* end = nullptr;
      // Base 0 lets the prefix choose: "17" is decimal, "0x11" is 17 and "021" is 17 too. "08"
      // fails, because strtol stops at the 8 and text remains.
      long v = std::strtol(digits.c_str(), &end, 0);
      if (*end) return std::unexpected("Invalid number.  Numeric constants are either decimal (17),\r\nhexadecimal (0x11), or octal (021).");
      return v;
    }
    std::string name;
    while (pos_ < text_.size() && name_char(text_[pos_])) name += text_[pos_++];
    if (name.empty()) return std::unexpected("Missing operand.");
    return number_of(name);
  }

  // An undefined variable counts as 0. A value is read as far as it looks like a number, so "12ab"
  // gives 12 and "ab" gives 0; unlike a literal, it raises no error.
  long number_of(std::string_view name) {
    auto v = get_(name);
    return v ? std::strtol(v->c_str(), nullptr, 0) : 0;
  }

  std::string_view text_;
  size_t pos_ = 0;
  std::function<std::optional<std::string>(std::string_view)> get_;
  std::function<void(std::string_view, long)> put_;
};

}  // namespace

const std::map<std::string, Shell::Builtin>& Shell::builtins() {
  // The keys are lower case, and aliases such as "del" and "erase" share one handler. The names
  // mapped to "ignored" are accepted without any effect.
  static const std::map<std::string, Builtin> table = {
      {"echo", &Shell::echo},     {"rem", &Shell::rem},           {"set", &Shell::set},
      {"setlocal", &Shell::setlocal}, {"endlocal", &Shell::endlocal}, {"cd", &Shell::chdir},
      {"chdir", &Shell::chdir},   {"pushd", &Shell::pushd},       {"popd", &Shell::popd},
      {"type", &Shell::type},     {"del", &Shell::del},           {"erase", &Shell::del},
      {"md", &Shell::mkdir},      {"mkdir", &Shell::mkdir},       {"rd", &Shell::rmdir},
      {"rmdir", &Shell::rmdir},   {"copy", &Shell::copy},         {"pause", &Shell::pause},
      {"chcp", &Shell::chcp},     {"ver", &Shell::ver},           {"shift", &Shell::shift},
      {"cls", &Shell::ignored},   {"title", &Shell::ignored},     {"color", &Shell::ignored},
      {"prompt", &Shell::ignored}, {"verify", &Shell::ignored},   {"break", &Shell::ignored},
      {"goto", &Shell::goto_label}, {"call", &Shell::call},       {"exit", &Shell::exit},
      {"start", &Shell::start},
  };
  return table;
}

Shell::Flow Shell::echo(const std::string& args) {
  // The arguments begin with the character right behind the command name. It is dropped as a
  // separator, whatever it is.
  std::string_view rest = args.empty() ? std::string_view{} : std::string_view(args).substr(1);
  std::string word = trimmed(rest);
  // Only a blank separator makes this a question about the state. "echo." has a dot there, so it
  // falls through to the last branch and prints an empty line; likewise "echo.on" prints "on"
  // instead of switching.
  if (args.empty() || (is_blank(args[0]) && word.empty())) {
    write_out(echo_on_ ? "ECHO is on.\r\n" : "ECHO is off.\r\n");
  } else if (is_blank(args[0]) && core::iequals_ascii(word, "on")) {
    echo_on_ = true;
  } else if (is_blank(args[0]) && core::iequals_ascii(word, "off")) {
    echo_on_ = false;
  } else {
    // The untrimmed rest is written, which keeps inner and trailing blanks.
    write_out(std::string(rest) + "\r\n");
  }
  return Flow::go_on;
}

Shell::Flow Shell::rem(const std::string&) { return Flow::go_on; }

Shell::Flow Shell::ignored(const std::string&) { return Flow::go_on; }

// The form is chosen in a fixed order: /a calculates, /p asks, no text lists all variables, text
// without "=" lists by prefix, and the rest assigns.
Shell::Flow Shell::set(const std::string& args) {
  std::string a = trimmed(args);
  std::string lower = core::ascii_lower(a.substr(0, 3));
  if (lower == "/a" || lower.starts_with("/a ")) return set_arithmetic(a.substr(2));
  if (lower == "/p" || lower.starts_with("/p ")) {
    // The prompt keeps its trailing blanks, so only the start is trimmed.
    std::string_view after = std::string_view(args).substr(args.find_first_not_of(" \t") + 2);
    std::string spec(after.substr(std::min(after.size(), after.find_first_not_of(" \t"))));
    // One pair of quotes around the whole "name=prompt" is removed before the equals sign is
    // looked for.
    if (spec.size() >= 2 && spec.front() == '"' && spec.back() == '"') spec = spec.substr(1, spec.size() - 2);
    size_t eq = spec.find('=');
    if (eq == std::string::npos || eq == 0) return fail("The syntax of the command is incorrect.", 1);
    write_out(spec.substr(eq + 1));
    auto line = read_line();
    // At the end of input the variable keeps its former value, and the failure shows only in the
    // error level.
    if (!line) {
      errorlevel_ = 1;
      last_ok_ = false;
      return Flow::go_on;
    }
    env_.set(to_text(spec.substr(0, eq)), to_text(*line));
    return Flow::go_on;
  }
  if (a.empty()) {
    for (const auto& [name, value] : env_.all()) write_out(to_console(name + "=" + value) + "\r\n");
    return Flow::go_on;
  }
  std::string spec = a;
  if (a.starts_with('"')) {
    // The value ends at the last quote and whatever follows is dropped; without a second quote
    // everything after the first one is taken.
    size_t last = a.rfind('"');
    spec = last == 0 ? a.substr(1) : a.substr(1, last - 1);
  } else {
    // Taken from args rather than from the trimmed copy, because trailing blanks belong to an
    // unquoted value: "set A=b " stores "b ".
    spec = std::string(std::string_view(args).substr(std::min(args.size(), args.find_first_not_of(" \t"))));
  }
  size_t eq = spec.find('=');
  if (eq == 0) return fail("The syntax of the command is incorrect.", 1);
  if (eq == std::string::npos) {
    // The prefix is compared without regard to case, so "set pa" would list both Path and PATHEXT.
    std::string prefix = core::ascii_lower(to_text(trimmed(spec)));
    bool any = false;
    for (const auto& [name, value] : env_.all()) {
      if (!core::ascii_lower(name).starts_with(prefix)) continue;
      write_out(to_console(name + "=" + value) + "\r\n");
      any = true;
    }
    if (!any) return fail("Environment variable " + trimmed(spec) + " not defined", 1);
    return Flow::go_on;
  }
  env_.set(to_text(spec.substr(0, eq)), to_text(spec.substr(eq + 1)));
  // Success is noted in last_ok_ alone; errorlevel_ keeps the code of an earlier command.
  last_ok_ = true;
  return Flow::go_on;
}

Shell::Flow Shell::set_arithmetic(const std::string& expression) {
  Arithmetic calc(
      expression, [this](std::string_view name) { return env_.get(to_text(name)); },
      [this](std::string_view name, long v) { env_.set(to_text(name), std::to_string(v)); });
  auto result = calc.run();
  if (!result) return fail(result.error(), 1073750988);
  // The result is echoed without a line end, and only outside batch mode.
  if (!batch_mode_) write_out(std::to_string(*result));
  last_ok_ = true;
  return Flow::go_on;
}

Shell::Flow Shell::setlocal(const std::string& args) {
  // The state is saved before the options are read, so that endlocal also brings back the former
  // delayed expansion setting.
  locals_.push_back({env_, delayed_, cwd_});
  for (const auto& w : split_words(args)) {
    std::string option = core::ascii_lower(w);
    if (option == "enabledelayedexpansion") delayed_ = true;
    if (option == "disabledelayedexpansion") delayed_ = false;
  }
  errorlevel_ = 0;
  last_ok_ = true;
  return Flow::go_on;
}

Shell::Flow Shell::endlocal(const std::string&) {
  // The floor is the depth at which the running batch frame began. If its caller had two saved
  // states and it added none, size and floor are both 2 and nothing is dropped, so the caller's
  // states survive.
  size_t floor = frames_.empty() ? 0 : frames_.back()->locals_at_start;
  if (locals_.size() > floor) end_local_to(locals_.size() - 1);
  return Flow::go_on;
}

Shell::Flow Shell::chdir(const std::string& args) {
  auto [switches, rest] = switches_and_words(args);
  std::string target;
  // The words are joined again with single blanks, so an unquoted "cd Program Files" works.
  // Switches such as /d are split off and have no effect.
  for (const auto& w : rest) target += (target.empty() ? "" : " ") + w;
  if (target.empty()) {
    write_out(to_console(windows_cwd()) + "\r\n");
    return Flow::go_on;
  }
  auto dir = resolve(to_text(target));
  if (!dir) return refuse(dir.error());
  // The folder is tested before cwd_ changes, so a failed cd leaves the shell where it was.
  if (!platform::is_directory(dir->string())) return fail("The system cannot find the path specified.", 1);
  cwd_ = *dir;
  last_ok_ = true;
  return Flow::go_on;
}

Shell::Flow Shell::pushd(const std::string& args) {
  // Copied first, because chdir overwrites cwd_. It is pushed only after the change succeeded;
  // otherwise a later popd would undo a move that was not made.
  fs::path previous = cwd_;
  std::string target = trimmed(args);
  if (target.empty()) return Flow::go_on;
  Flow f = chdir(" " + target);
  if (last_ok_) directory_stack_.push_back(previous);
  return f;
}

Shell::Flow Shell::popd(const std::string&) {
  // With an empty stack popd does nothing and reports no error.
  if (!directory_stack_.empty()) {
    cwd_ = directory_stack_.back();
    directory_stack_.pop_back();
  }
  return Flow::go_on;
}

Shell::Flow Shell::type(const std::string& args) {
  auto names = split_words(args);
  if (names.empty()) return fail("The syntax of the command is incorrect.", 1);
  // Files are written out one after another, so those before a failing name have already been
  // printed.
  for (const auto& name : names) {
    auto file = resolve(to_text(name));
    if (!file) return refuse(file.error());
    auto bytes = platform::read_file(file->string());
    if (!bytes) return fail("The system cannot find the file specified.", 1);
    write_out(*bytes);
  }
  last_ok_ = true;
  return Flow::go_on;
}

Shell::Flow Shell::del(const std::string& args) {
  auto [switches, names] = switches_and_words(args);
  if (names.empty()) return fail("The syntax of the command is incorrect.", 1);
  for (const auto& name : names) {
    // A wildcard stays out of the path rule: it names files of the folder before it.
    std::string text = unquoted(to_text(name));
    size_t separator = text.find_last_of("\\/");
    // For "logs\*.txt" the cut is 5: only "logs\" is resolved, and the pattern is appended
    // afterwards. Wildcards are recognised only in this last part.
    size_t cut = separator == std::string::npos ? 0 : separator + 1;
    bool wildcard = text.find_first_of("*?", cut) != std::string::npos;
    auto resolved = resolve(wildcard ? text.substr(0, cut) : text);
    if (!resolved) {
      refuse(resolved.error());
      // A refused path skips this name only; the remaining ones are still handled.
      continue;
    }
    fs::path target = wildcard ? *resolved / text.substr(cut) : *resolved;
    std::string leaf = target.filename().string();
    std::vector<fs::path> matches;
    if (wildcard || platform::is_directory(target.string())) {
      // A folder or a wildcard deletes the matching files in that folder.
      fs::path folder = wildcard ? target.parent_path() : target;
      std::string pattern = wildcard ? leaf : "*";
      auto entries = platform::list_directory(folder.string());
      for (const auto& e : entries.value_or(std::vector<platform::DirEntry>{})) {
        // Subfolders stay, whatever the pattern.
        if (e.is_directory) continue;
        // "*.*" matches names without a dot as well. For "*.TXT" the star is cut off and ".txt" is
        // compared as a suffix in lower case.
        if (pattern == "*" || pattern == "*.*" ||
            (pattern.starts_with("*.") && core::ascii_lower(e.name).ends_with(core::ascii_lower(pattern.substr(1)))) ||
            platform::same_name(pattern, e.name))
          matches.push_back(folder / e.name);
      }
    } else if (platform::is_regular_file(target.string())) {
      matches.push_back(target);
    }
    // A name that matches nothing is only reported; the error level is left alone.
    if (matches.empty()) write_err("Could Not Find " + to_console(platform::windows_path_of(target)) + "\r\n");
    for (const auto& m : matches) (void)platform::remove_file(m.string());
  }
  last_ok_ = true;
  return Flow::go_on;
}

Shell::Flow Shell::mkdir(const std::string& args) {
  auto names = split_words(args);
  if (names.empty()) return fail("The syntax of the command is incorrect.", 1);
  for (const auto& name : names) {
    auto dir = resolve(to_text(name));
    if (!dir) return refuse(dir.error());
    // An existing file blocks the name just as a folder does. Folders created for earlier names
    // remain.
    if (platform::path_exists(dir->string()))
      return fail("A subdirectory or file " + name + " already exists.", 1);
    if (!platform::create_directories(dir->string())) return fail("The system cannot find the path specified.", 1);
  }
  last_ok_ = true;
  return Flow::go_on;
}

Shell::Flow Shell::rmdir(const std::string& args) {
  auto [switches, names] = switches_and_words(args);
  if (names.empty()) return fail("The syntax of the command is incorrect.", 1);
  for (const auto& name : names) {
    auto dir = resolve(to_text(name));
    if (!dir) return refuse(dir.error());
    if (!platform::is_directory(dir->string())) return fail("The system cannot find the file specified.", 2);
    auto entries = platform::list_directory(dir->string());
    // This test must come before remove_all, which would take the contents along; /s is the
    // consent to that.
    if (!has_switch(switches, "s") && entries && !entries->empty()) return fail("The directory is not empty.", 145);
    (void)platform::remove_all(dir->string());
  }
  last_ok_ = true;
  return Flow::go_on;
}

Shell::Flow Shell::copy(const std::string& args) {
  auto [switches, names] = switches_and_words(args);
  if (names.empty() || names.size() > 2) return fail("The syntax of the command is incorrect.", 1);
  auto source = resolve(to_text(names[0]));
  // With a single name the target is the current folder, and the file keeps its name there.
  auto destination = names.size() == 2 ? resolve(to_text(names[1])) : Resolved(cwd_);
  if (!source) return refuse(source.error());
  if (!destination) return refuse(destination.error());
  fs::path from = *source, to = *destination;
  if (platform::is_directory(to.string())) {
    // The name joins a folder the rule has read: the file it names (a link, perhaps) is read too.
    auto named = resolve(platform::windows_path_of(to / from.filename()));
    if (!named) return refuse(named.error());
    to = *named;
  }
  if (!platform::is_regular_file(from.string())) {
    // Written out by hand instead of through fail(), because the message is followed by the count
    // of copied files on standard output.
    write_err("The system cannot find the file specified.\r\n");
    write_out("        0 file(s) copied.\r\n");
    errorlevel_ = 1;
    last_ok_ = false;
    return Flow::go_on;
  }
  if (!platform::copy_file(from.string(), to.string())) return fail("Access is denied.", 1);
  write_out("        1 file(s) copied.\r\n");
  errorlevel_ = 0;
  last_ok_ = true;
  return Flow::go_on;
}

Shell::Flow Shell::pause(const std::string&) {
  write_out("Press any key to continue . . . ");
  // Without input the prompt simply ends; whether a line break follows then is a setting.
  if (read_char() >= 0 || pause_newline_at_end_) write_out("\r\n");
  return Flow::go_on;
}

Shell::Flow Shell::chcp(const std::string& args) {
  std::string value = trimmed(args);
  if (!value.empty()) {
    int page = std::atoi(value.c_str());
    // Text that is not a number becomes 0 through atoi and is refused here too. The current page
    // changes only after this test.
    if (page != 65001 && page != 866 && page != 437 && page != 1251) return fail("Invalid code page", 1);
    code_page_ = page;
  }
  write_out("Active code page: " + std::to_string(code_page_) + "\r\n");
  errorlevel_ = 0;
  last_ok_ = true;
  return Flow::go_on;
}

Shell::Flow Shell::ver(const std::string&) {
  write_out("\r\nMicrosoft Windows [Version 10.0.22631.2861]\r\n");
  return Flow::go_on;
}

Shell::Flow Shell::shift(const std::string&) {
  // Dropping the first entry moves the later arguments down one place. Only the innermost frame is
  // changed, so a calling batch keeps its own; outside a batch nothing happens.
  if (!frames_.empty() && !frames_.back()->args.empty()) frames_.back()->args.erase(frames_.back()->args.begin());
  return Flow::go_on;
}

}  // namespace winsim
