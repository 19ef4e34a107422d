// cmd.exe's expansions: %VAR% and the batch arguments when a line is read, !VAR! when a command
// runs with delayed expansion on, and the FOR variables of a loop's body. Texts are bytes in the
// console's code page.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace winsim {

// A variable's value, or nothing when it is not defined.
using VariableLookup = std::function<std::optional<std::string>(std::string_view name)>;

// %~<modifiers><x>: the value of an argument or FOR variable (`value`, quotes kept) with the path
// modifiers applied ("" removes the quotes only; "dp" the drive and folder; ...).
using ModifierFunction = std::function<std::string(std::string_view value, std::string_view modifiers)>;

struct PercentScope {
  bool batch = true;  // in a batch file: %% is %, an undefined %VAR% vanishes, arguments exist
  VariableLookup variable;
  const std::vector<std::string>* args = nullptr;  // %0, %1, ... as written
  std::string all_args;                             // %*
  std::string batch_file;                           // what %~<mods>0 refers to: the file's full path
  ModifierFunction modify;
};

// Phase one of reading a line: %VAR%, %VAR:~n,m%, %VAR:old=new%, %0..%9, %*, %~mods N.
std::string expand_percent(std::string_view line, const PercentScope& scope);

// !VAR! (with the same :~ and := forms); ^! stands for a literal '!'.
std::string expand_delayed(std::string_view text, const VariableLookup& variable);

// %v and %~<modifiers>v of the loop variables in `values`.
std::string expand_for_variables(std::string_view text, const std::map<char, std::string>& values,
                                 const ModifierFunction& modify);

// The modifier letters cmd accepts after '~', in a lower-case string ("fdpnxsatz").
bool is_path_modifier(char c);

}  // namespace winsim
