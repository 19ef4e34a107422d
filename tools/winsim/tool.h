// A stand-in tool's view of its call: the whole Windows command line and its split form.
#pragma once

#include <string>
#include <vector>

namespace winsim {

struct Invocation {
  std::string tool;          // "reg.exe", lower case
  std::string command_line;  // unchanged, as CreateProcess received it
  std::vector<std::string> args;  // split by the Windows rules; args[0] is the program name
};

// Each returns the process exit code; output goes to standard output and error.
int run_fltmc(const Invocation& call);
int run_taskkill(const Invocation& call);
int run_powershell(const Invocation& call);
int run_cmd(const Invocation& call);
int run_reg(const Invocation& call);

// A Windows executable of the product's own (the setup program) started by path: `call.tool`
// is that path.
bool is_windows_program(const std::string& path);
int run_windows_program(const Invocation& call);

}  // namespace winsim
