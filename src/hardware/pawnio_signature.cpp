/*
 * Asks PowerShell for a file's signature status and signer, and decides whether the signer is the
 * expected publisher. The query prints one line, the status and the subject with a bar between
 * them, and the judgement works on that text alone. Whatever cannot be read counts as not signed.
 */
#include "hardware/pawnio_signature.h"

#include <optional>
#include <utility>
#include <vector>

#include "core/text.h"
#include "core/try.h"
#include "platform/process.h"
#include "shell/powershell.h"

namespace quorvant::hardware {
namespace {

using RelativeName = std::pair<std::string, std::string>;

// A value in double quotes starting at `i`; `i` ends past the closing quote.
std::optional<std::string> quoted_value(std::string_view s, size_t& i) {
  std::string value;
  for (++i; i < s.size(); ++i) {
    if (s[i] != '"') {
      value += s[i];
    } else if (i + 1 < s.size() && s[i + 1] == '"') {
      // A doubled quote stands for one quote inside the value: "A ""B""" is read as A "B".
      value += '"';
      ++i;
    } else {
      ++i;
      return value;
    }
  }
  return std::nullopt;
}

// The subject as PowerShell prints it: relative names separated by ", ". Nothing when malformed.
std::optional<std::vector<RelativeName>> parse_subject(std::string_view s) {
  std::vector<RelativeName> names;
  size_t i = 0;
  while (i < s.size()) {
    size_t eq = s.find('=', i);
    if (eq == std::string_view::npos) return std::nullopt;
    std::string type(s.substr(i, eq - i));
    i = eq + 1;
    std::string value;
    if (i < s.size() && s[i] == '"') {
      auto quoted = quoted_value(s, i);
      // After the closing quote only the end or a separator may follow; other text makes the whole
      // subject malformed.
      if (!quoted || (i < s.size() && !s.substr(i).starts_with(", "))) return std::nullopt;
      value = std::move(*quoted);
    } else {
      // Without a further separator find returns npos, the largest size_t, and min turns it into
      // the end of the text.
      size_t end = std::min(s.find(", ", i), s.size());
      value = std::string(s.substr(i, end - i));
      i = end;
    }
    names.emplace_back(std::move(type), std::move(value));
    if (i < s.size()) i += 2;
  }
  return names;
}

}  // namespace

std::string signature_query_script(std::string_view path) {
  return "$s = Get-AuthenticodeSignature -LiteralPath " + shell::ps_quote(path) +
         "; \"$($s.Status)|$($s.SignerCertificate.Subject)\"";
}

std::expected<std::string, std::string> query_signature(std::string_view path) {
  auto output = TRY(platform::run_captured(shell::powershell_noninteractive_command(signature_query_script(path))));
  // Trimming removes the line end PowerShell prints, which would otherwise become part of the last
  // name's value and spoil the exact comparison.
  return core::trim_unicode(core::decode_utf8_lossy(output.out));
}

bool signature_from(std::string_view output, std::string_view publisher) {
  size_t bar = output.find('|');
  if (publisher.empty() || bar == std::string_view::npos || output.substr(0, bar) != "Valid") return false;
  // Names are compared only after the whole subject is split, since a plain text search could
  // match inside another value: CN="x, O=Acme", O=Other has the organisation Other, not Acme.
  auto names = parse_subject(output.substr(bar + 1));
  if (!names) return false;
  for (const auto& [type, value] : *names)
    if (type == "O" && value == publisher) return true;
  return false;
}

}  // namespace quorvant::hardware
