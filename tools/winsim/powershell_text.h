// PowerShell lexical pieces the stand-in needs to recognise the product's scripts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace winsim {

// Reads a verbatim (single-quoted) string literal starting at `pos`, which must hold one of the
// five single-quote characters; a doubled quote character stands for itself. On success `pos`
// is moved past the closing quote.
std::optional<std::string> read_single_quoted(std::string_view text, size_t& pos);

// The script text after the output-encoding prefixes the product puts in front.
std::string_view strip_known_prefixes(std::string_view script);

}  // namespace winsim
