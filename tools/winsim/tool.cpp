#include "tool.h"

#include <cstdio>

#include "core/text.h"

namespace winsim {

bool is_switch(const std::string& arg, std::string_view name) {
  return arg.size() == name.size() + 1 && (arg[0] == '/' || arg[0] == '-') &&
         quorvant::core::iequals_ascii(std::string_view(arg).substr(1), name);
}

void out(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void err(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace winsim
