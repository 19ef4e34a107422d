// The leftover cleaning's Recycle Bin script (recycle.ps1, run with -File): its first line, then
// one line per path in the product's template with the same literal six times. Each existing
// folder or file goes to the stand-in's Bin; "OK|<path>" or "ERR|<path>" is printed in UTF-8.
#include <vector>

#include "machine/recycle_bin.h"
#include "platform/fs.h"
#include "platform/machine_paths.h"
#include "powershell_scripts.h"
#include "powershell_text.h"
#include "tool.h"

namespace winsim {
namespace {

constexpr std::string_view HEADER =
    "\xEF\xBB\xBF" "Add-Type -AssemblyName Microsoft.VisualBasic; $ErrorActionPreference='Stop'\n";
// The text around the six literals of one line, in order.
constexpr std::string_view PIECES[] = {
    "try { if (Test-Path -LiteralPath ",
    " -PathType Container) { [Microsoft.VisualBasic.FileIO.FileSystem]::DeleteDirectory(",
    ",'OnlyErrorDialogs','SendToRecycleBin') } elseif (Test-Path -LiteralPath ",
    ") { [Microsoft.VisualBasic.FileIO.FileSystem]::DeleteFile(",
    ",'OnlyErrorDialogs','SendToRecycleBin') }; 'OK|'+",
    " } catch { 'ERR|'+",
    " }\n",
};

bool take(std::string_view text, size_t& pos, std::string_view literal) {
  if (text.substr(pos, literal.size()) != literal) return false;
  pos += literal.size();
  return true;
}

// One line: the path when its six literals are there and all equal.
std::optional<std::string> parse_line(std::string_view text, size_t& pos) {
  std::optional<std::string> path;
  for (size_t i = 0; i < 6; ++i) {
    if (!take(text, pos, PIECES[i])) return std::nullopt;
    auto literal = read_single_quoted(text, pos);
    if (!literal || (path && *literal != *path)) return std::nullopt;
    path = std::move(literal);
  }
  if (!take(text, pos, PIECES[6])) return std::nullopt;
  return path;
}

}  // namespace

std::optional<int> recycle_file(std::string_view text) {
  size_t pos = 0;
  if (!take(text, pos, HEADER)) return std::nullopt;
  std::vector<std::string> paths;
  while (pos < text.size()) {
    auto path = parse_line(text, pos);
    if (!path) return std::nullopt;
    paths.push_back(std::move(*path));
  }
  for (const std::string& path : paths) {
    // A path outside the machine is an error, never a file of the host that "does not exist".
    bool ok = quorvant::platform::machine_host_path(path) &&
              (!quorvant::platform::path_exists(path) || move_to_recycle_bin(path).has_value());
    out((ok ? "OK|" : "ERR|") + path + "\r\n");
  }
  return 0;
}

}  // namespace winsim
