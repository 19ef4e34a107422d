// cmd.exe /s /c "<commands>": the one-line command chains the program itself hands to cmd
// (the removal after self_destruct): commands joined by "&", each run whatever the previous
// one's result; rmdir /s /q, del /f /q, ping as a wait, ">nul" redirections, and other programs
// started and waited for.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/command_line.h"
#include "core/text.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "tool.h"

namespace winsim {
namespace {

// The text after /c; with /s, its first and last double quotes removed.
std::optional<std::string> command_text(std::string_view line) {
  std::string lower = quorvant::core::ascii_lower(line);
  size_t c = lower.find("/c ");
  if (c == std::string::npos) return std::nullopt;
  bool strip = lower.substr(0, c).find("/s") != std::string::npos;
  std::string rest(line.substr(c + 3));
  if (strip) {
    size_t first = rest.find('"'), last = rest.rfind('"');
    if (first != std::string::npos && last != first) {
      rest.erase(last, 1);
      rest.erase(first, 1);
    }
  }
  return rest;
}

// Splits at "&" outside double quotes.
std::vector<std::string> split_chain(const std::string& text) {
  std::vector<std::string> out(1);
  bool quoted = false;
  for (char ch : text) {
    if (ch == '"') quoted = !quoted;
    if (ch == '&' && !quoted) {
      out.emplace_back();
      continue;
    }
    out.back() += ch;
  }
  return out;
}

std::string trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  size_t start = s.find_first_not_of(' ');
  return start == std::string::npos ? std::string() : s.substr(start);
}

// Runs one command; returns its errorlevel.
int run_one(std::string command) {
  for (const char* redirect : {"2>nul", ">nul"})
    if (size_t at = quorvant::core::ascii_lower(command).find(redirect); at != std::string::npos)
      command.erase(at, std::string_view(redirect).size());
  command = trim(command);
  if (command.empty()) return 0;
  auto args = quorvant::core::split_command_line(command);
  std::string verb = quorvant::core::ascii_lower(args[0]);
  auto has = [&](const char* flag) {
    for (size_t i = 1; i < args.size(); ++i)
      if (quorvant::core::iequals_ascii(args[i], flag)) return true;
    return false;
  };
  std::string target = args.size() > 1 ? args.back() : std::string();
  if ((verb == "rmdir" || verb == "rd") && has("/s") && has("/q")) {
    if (!quorvant::platform::is_directory(target)) {
      std::fprintf(stderr, "The system cannot find the file specified.\n");
      return 2;
    }
    return quorvant::platform::remove_all(target) ? 0 : 145;
  }
  if ((verb == "del" || verb == "erase") && has("/q")) {
    if (!quorvant::platform::remove_file(target)) std::fprintf(stderr, "Could Not Find %s\n", target.c_str());
    return 0;
  }
  if (verb == "ping") {
    int count = 4;
    for (size_t i = 1; i + 1 < args.size(); ++i)
      if (quorvant::core::iequals_ascii(args[i], "-n")) count = std::atoi(args[i + 1].c_str());
    std::this_thread::sleep_for(std::chrono::seconds(count > 1 ? count - 1 : 0));
    return 0;
  }
  auto child = quorvant::platform::spawn({args[0], command, {}});
  if (!child) {
    std::fprintf(stderr, "'%s' is not recognized as an internal or external command,\n", args[0].c_str());
    return 9009;
  }
  return child->wait();
}

}  // namespace

int run_cmd(const Invocation& call) {
  auto text = command_text(call.command_line);
  if (!text) {
    std::fprintf(stderr, "winsim: cmd.exe is provided only with /c\n");
    return 1;
  }
  int level = 0;
  for (const auto& command : split_chain(*text)) level = run_one(command);
  return level;
}

}  // namespace winsim
