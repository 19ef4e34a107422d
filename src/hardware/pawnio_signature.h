// The Authenticode test of the downloaded driver setup: PowerShell's signature query and the
// judgement of what it prints.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quorvant::hardware {

// $s = Get-AuthenticodeSignature -LiteralPath '<path>'; "$($s.Status)|$($s.SignerCertificate.Subject)"
// with `path` as a PowerShell verbatim literal. No failure.
std::string signature_query_script(std::string_view path);

// Runs the query without a window (-NoProfile -NonInteractive -Command) and returns its output
// as lossy UTF-8, trimmed. Error: the system's text when PowerShell cannot start. Thread-safe.
std::expected<std::string, std::string> query_signature(std::string_view path);

// True when the status part is exactly "Valid" and the subject, read as a distinguished name
// ("A=x, B=y", a value in double quotes may hold ", " and "" for a quote), has a relative name
// of type O whose value is `publisher` exactly (an empty publisher never passes).
bool signature_from(std::string_view output, std::string_view publisher);

}  // namespace quorvant::hardware
