// cmd.exe's second reading of a line, after the percent expansion: operators (& && || |),
// parenthesised blocks, redirections, carets and quotes, and the IF and FOR statements. Texts stay
// bytes in the console's code page.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace winsim {

struct Redirection {
  enum Kind { read, write, append, duplicate } kind;
  int handle;          // 0 input, 1 output, 2 error
  std::string target;  // the file for read, write and append (quotes removed)
  int source = -1;     // duplicate: the handle copied ("2>&1": handle 2 gets what 1 has)
};

struct Condition {
  enum Test { errorlevel, exist, defined, compare } test = compare;
  bool negate = false;
  bool ignore_case = false;
  std::string op;  // compare: "==", "equ", "neq", "lss", "leq", "gtr", "geq"
  std::string left, right;
};

struct Loop {
  enum Mode { items, range, lines } mode = items;
  std::string options;  // /F's quoted options, quotes removed
  char variable = 0;
  std::string set;  // the text between the parentheses after IN
};

struct Command;
using CommandPtr = std::unique_ptr<Command>;

struct Command {
  enum Kind { empty, simple, block, sequence, and_then, or_else, pipe, if_command, for_command } kind = empty;
  bool quiet = false;  // written with '@'
  std::string text;    // simple: the command as written, redirections left out
  std::vector<Redirection> redirections;  // simple and block
  std::vector<CommandPtr> parts;  // block: its commands; the operators: left and right
  Condition condition;
  CommandPtr then_branch, else_branch;  // IF
  Loop loop;
  CommandPtr body;  // FOR
};

// Gives the next line of the script (already percent-expanded) when a block goes on past the end
// of a line; nothing at the end of the script.
using MoreLines = std::function<std::optional<std::string>()>;

// Parses one logical line. Error: what cmd prints then ("X was unexpected at this time.", ...).
std::expected<CommandPtr, std::string> parse_command_line(const std::string& line, const MoreLines& more);

}  // namespace winsim
