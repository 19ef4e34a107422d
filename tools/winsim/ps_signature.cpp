// Get-AuthenticodeSignature of the fan driver's setup: "<Status>|<Subject>" from signatures.json
// of the machine root, keyed by the file's SHA-256 in lower-case hex:
//   {"<sha256>": {"status": "Valid", "subject": "CN=..., O=...", "afterQuery": "swap"}}
// An unknown file is "NotSigned|", a missing one "|". "afterQuery": "swap" puts other bytes in
// the file's place (by rename) once the answer is printed, as a process racing the check would.
#include <cstdio>

#include "core/json.h"
#include "core/sha256.h"
#include "platform/fs.h"
#include "platform/winsim/machine_document.h"
#include "powershell_scripts.h"
#include "powershell_text.h"
#include "tool.h"

namespace winsim {
namespace {

using quorvant::Json;
namespace platform = quorvant::platform;

constexpr std::string_view HEAD = "$s = Get-AuthenticodeSignature -LiteralPath ";
constexpr std::string_view TAIL = "; \"$($s.Status)|$($s.SignerCertificate.Subject)\"";

}  // namespace

std::optional<int> authenticode_signature(std::string_view script) {
  if (!script.starts_with(HEAD) || !script.ends_with(TAIL)) return std::nullopt;
  size_t pos = HEAD.size();
  auto path = read_single_quoted(script, pos);
  if (!path || pos != script.size() - TAIL.size()) return std::nullopt;
  auto host = machine_file(*path);
  auto bytes = host ? platform::read_file(host->string()) : std::unexpected(std::string());
  if (!bytes) {
    std::fputs("|\n", stdout);
    return 0;
  }
  Json table = platform::read_machine_document("signatures.json", [] { return Json::object(); });
  auto entry = table.is_object() ? table.find(quorvant::core::sha256_hex(*bytes)) : table.end();
  if (!table.is_object() || entry == table.end() || !entry->is_object()) {
    std::fputs("NotSigned|\n", stdout);
    return 0;
  }
  std::string line = entry->value("status", "") + "|" + entry->value("subject", "") + "\n";
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
  if (entry->value("afterQuery", "") == "swap") (void)platform::write_file_atomic(host->string(), "MZ put in its place after the check");
  return 0;
}

}  // namespace winsim
