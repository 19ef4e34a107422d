/*
 * Runs one PowerShell command to completion, then turns its captured bytes into lines and lets the
 * caller's rule pick the answer. Nothing is decided while the command runs, since the output is
 * split only afterwards.
 */
#include "deploy/one_shot.h"

#include "core/text.h"
#include "core/try.h"
#include "platform/process.h"
#include "shell/powershell.h"

namespace quorvant::deploy {

std::vector<std::string> output_lines(std::string_view bytes) {
  std::string text = core::decode_utf8_lossy(bytes);
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) {
      // Text after the last newline counts as a line only when it is not empty: "a\r\nb" gives "a"
      // and "b", "a\n" gives just "a", but "a\n\nb" keeps its blank middle line.
      if (pos < text.size()) lines.push_back(text.substr(pos));
      break;
    }
    std::string line = text.substr(pos, end - pos);
    if (line.ends_with('\r')) line.pop_back();
    lines.push_back(std::move(line));
    pos = end + 1;
  }
  return lines;
}

std::expected<Json, std::string> run_one_shot(std::string_view command_text, const DecideRule& decide,
                                              std::string_view prefix) {
  const platform::CapturedOutput captured = TRY(platform::run_captured(shell::powershell_command(command_text)));
  for (const auto& line : output_lines(captured.out))
    if (auto answer = decide(line)) return std::move(*answer);
  return std::unexpected(std::string(prefix) + core::trim_unicode(core::decode_utf8_lossy(captured.out)));
}

}  // namespace quorvant::deploy
