// cmd.exe's flow of control: GOTO, CALL, EXIT and IF.
#include "cmd_shell.h"
#include "cmd_text.h"
#include "core/path_text.h"
#include "core/text.h"
#include "platform/fs.h"

namespace winsim {
namespace {

namespace core = quorvant::core;
namespace platform = quorvant::platform;


// Characters that end a label's name. A second ':' is among them, so a "::" comment line yields an
// empty label, which GOTO never searches for.
bool ends_label(char c) {
  return is_blank(c) || c == ':' || c == '+' || c == '&' || c == '|' || c == '<' || c == '>' || c == ',' || c == ';' ||
         c == '=';
}

// The label a GOTO or CALL names: its first word, without the leading ':'.
std::string label_of(std::string_view args, size_t* end = nullptr) {
  // Separators before the name are skipped, then one ':'. For " ;:done+x" the result is "done" and
  // *end is 7, the index of the '+' that stopped it.
  size_t i = 0;
  while (i < args.size() && (is_blank(args[i]) || args[i] == '=' || args[i] == ',' || args[i] == ';')) ++i;
  if (i < args.size() && args[i] == ':') ++i;
  size_t start = i;
  while (i < args.size() && !ends_label(args[i])) ++i;
  if (end) *end = i;
  return std::string(args.substr(start, i - start));
}

// Decimal text that must be a number up to its last character: "-3" gives -3, "12x" gives nothing.
// Empty text needs its own test, because strtol would stop at the terminator and it would pass as
// 0.
std::optional<long> number(std::string_view text) {
  std::string s(text);
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  if (*end) return std::nullopt;
  return v;
}

// The line after the label `name` in the frame's file, searched from the current line on and
// then from the top, as cmd does.
std::optional<size_t> find_label(const std::vector<std::string>& lines, size_t from, std::string_view name) {
  for (size_t k = 0; k < lines.size(); ++k) {
    // With 10 lines and `from` 7 the order is 7, 8, 9, 0 to 6. If `from` equals the line count,
    // the remainder starts the search at the top; an empty file never enters the loop, so there is
    // no division by zero.
    size_t i = (from + k) % lines.size();
    std::string_view line = lines[i];
    while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
    if (!line.starts_with(':')) continue;
    // When a label occurs twice, the first one in search order wins. The result equals
    // lines.size() when the label is the last line.
    if (core::iequals_ascii(label_of(line), name)) return i + 1;
  }
  return std::nullopt;
}

}  // namespace

Shell::Flow Shell::goto_label(const std::string& args) {
  std::string label = label_of(args);
  if (label.empty()) return fail("No batch label specified to GOTO command.", 1);
  if (frames_.empty()) return Flow::go_on;
  // Tested before the search, so a label called "eof" in the file itself is never jumped to.
  if (core::iequals_ascii(label, "eof")) return Flow::leave_frame;
  Frame& frame = *frames_.back();
  auto at = find_label(*frame.lines, frame.next, label);
  if (!at) {
    fail("The system cannot find the batch label specified - " + label, 1);
    // The result of fail is dropped on purpose of flow: a missing label ends the running frame
    // instead of going on with its next line.
    return Flow::leave_frame;
  }
  // run_for stops on `jumped`, so a GOTO in a loop's body abandons the remaining items.
  frame.next = *at;
  return Flow::jumped;
}

// ":label" runs a new frame over the caller's own lines; anything else is expanded, parsed and run
// as a fresh command.
Shell::Flow Shell::call(const std::string& args) {
  std::string_view a = args;
  while (!a.empty() && is_blank(a.front())) a.remove_prefix(1);
  if (a.starts_with(':')) {
    if (frames_.empty()) return fail("Invalid attempt to call batch label outside of batch script.", 1);
    size_t end = 0;
    std::string label = label_of(a, &end);
    Frame& caller = *frames_.back();
    auto at = find_label(*caller.lines, caller.next, label);
    if (!at) return fail("The system cannot find the batch label specified - " + label, 1);
    std::string rest(a.substr(end));
    // For "call :sub a b" the rest is " a b" and the list becomes ":sub", "a", "b", so argument 0
    // is the label and not the file.
    std::vector<std::string> call_args = {":" + label};
    for (auto& w : split_batch_arguments(rest)) call_args.push_back(std::move(w));
    while (!rest.empty() && is_blank(rest.front())) rest.erase(0, 1);
    // The new frame starts on the line after the label. The caller's own `next` is left alone, so
    // its position survives the call.
    Frame frame{caller.path, caller.lines, *at, std::move(call_args), rest, locals_.size()};
    Flow f = run_frame(frame);
    last_ok_ = errorlevel_ == 0;
    // GOTO :eof and EXIT /B end only the called frame, so leave_frame turns into go_on here.
    // leave_all must be passed up, or a plain EXIT would stop just the subroutine.
    return f == Flow::leave_all ? Flow::leave_all : Flow::go_on;
  }
  // CALL expands the line's variables a second time, then runs it like any other line.
  std::string again = expand_percent(a, percent_scope(frames_.empty() ? nullptr : frames_.back()));
  if (again.empty()) return Flow::go_on;
  MoreLines none;
  auto parsed = parse_command_line(again, none);
  if (!parsed) return fail(parsed.error(), 255);
  const Command& c = **parsed;
  if (c.kind == Command::simple) {
    // A batch file called by name runs as a nested file and returns here.
    size_t stop = first_word_end(c.text);
    std::string written = c.text.substr(0, stop);
    if (auto batch = batch_file_named(written))
      return with_redirections(c.redirections, {}, [&] { return run_batch(*batch, written, c.text.substr(stop), true); });
  }
  return execute(c, {});
}

Shell::Flow Shell::exit(const std::string& args) {
  std::string_view a = args;
  while (!a.empty() && is_blank(a.front())) a.remove_prefix(1);
  // "/b" counts only when a blank or the end follows, so "/bad" is not taken for it.
  bool batch_only = a.size() >= 2 && a[0] == '/' && (a[1] == 'b' || a[1] == 'B') && (a.size() == 2 || is_blank(a[2]));
  if (batch_only) a.remove_prefix(2);
  while (!a.empty() && is_blank(a.front())) a.remove_prefix(1);
  size_t end = a.find_first_of(" \t");
  std::optional<long> code = number(a.substr(0, end));
  if (batch_only) {
    // Without a valid number errorlevel_ keeps its value, so a bare "exit /b" hands on the result
    // of the last command that set it.
    if (code) errorlevel_ = static_cast<int>(*code);
    last_ok_ = errorlevel_ == 0;
    if (!frames_.empty()) return Flow::leave_frame;
    exit_code_ = errorlevel_;
    return Flow::leave_all;
  }
  exit_code_ = code ? static_cast<int>(*code) : errorlevel_;
  return Flow::leave_all;
}

// The operands are substituted each time the IF runs, so inside a FOR body they see the values of
// the current pass.
Shell::Flow Shell::run_if(const Command& c, const Bindings& vars) {
  const Condition& cond = c.condition;
  std::string left = substitute(cond.left, vars), right = substitute(cond.right, vars);
  bool result = false;
  switch (cond.test) {
    case Condition::errorlevel:
      // This is an "at least" test: with errorlevel_ at 3, "if errorlevel 2" holds.
      result = errorlevel_ >= number(left).value_or(0);
      break;
    case Condition::exist:
    {
      auto file = resolve(to_text(left));  // a path the machine cannot have does not exist
      result = file && platform::path_exists(file->string());
      break;
    }
    case Condition::defined:
      result = env_.get(to_text(left)).has_value();
      break;
    case Condition::compare: {
      auto l = number(left), r = number(right);
      int order = 0;
      // Numbers are compared only if both sides are numbers and the operator is not "==". So "10
      // gtr 9" holds although "10" sorts before "9" as text, and "010 equ 10" holds while
      // "010==10" does not.
      if (cond.op != "==" && l && r) {
        order = *l < *r ? -1 : *l > *r ? 1 : 0;
      } else {
        std::string a = cond.ignore_case ? core::ascii_lower(left) : left;
        std::string b = cond.ignore_case ? core::ascii_lower(right) : right;
        order = a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
      }
      const std::string& op = cond.op;
      // The operator must arrive in lower case; the last arm takes whatever is not named above it.
      result = op == "==" || op == "equ" ? order == 0
               : op == "neq"             ? order != 0
               : op == "lss"             ? order < 0
               : op == "leq"             ? order <= 0
               : op == "gtr"             ? order > 0
                                         : order >= 0;
      break;
    }
  }
  if (cond.negate) result = !result;
  if (result) return execute(*c.then_branch, vars);
  if (c.else_branch) return execute(*c.else_branch, vars);
  return Flow::go_on;
}

}  // namespace winsim
