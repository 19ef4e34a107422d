// Text decoding: UTF-8 validation, lossy UTF-8, the OEM code page 866 fallback, trimming.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvant::core {

// The UTF-8 byte order mark that a text may start with.
inline constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

// True when `bytes` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
// Length of the well-formed UTF-8 sequence starting at s[i] (i < s.size()), or the length of its
// maximal ill-formed subpart negated (at least 1).
int utf8_sequence(std::string_view s, size_t i);

// Decodes `bytes` as UTF-8, replacing each maximal ill-formed subpart with U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Decodes `bytes` as code page 866 (the Russian OEM code page) into UTF-8.
std::string decode_cp866(std::string_view bytes);

// Decodes `bytes` as code page 437 (the ZIP format's default for entry names) into UTF-8.
std::string decode_cp437(std::string_view bytes);

// Console output of a child: UTF-8 when it is valid UTF-8, else code page 866.
std::string decode_console_output(std::string_view bytes);

// Encodes UTF-8 text in code page 866; characters it lacks become '?'.
std::string encode_cp866(std::string_view utf8);

// Decodes `bytes` as code page 1251 (the Russian ANSI code page) into UTF-8.
std::string decode_cp1251(std::string_view bytes);

// True when `bytes` has an even length and no unpaired surrogate.
bool is_valid_utf16le(std::string_view bytes);

// Every code point upper-cased by its simple mapping, so "Ключ" and "КЛЮЧ" compare equal: the
// engine of platform::fold_name, through which every Windows name (files, registry, services) is
// compared.
std::string upcase_name(std::string_view utf8);

// upcase_name(a) == upcase_name(b).
bool iequals_name(std::string_view a, std::string_view b);

// `text` without any number of leading byte-order marks (U+FEFF in UTF-8).
std::string_view strip_leading_boms(std::string_view text);

// Removes leading and trailing Unicode White_Space characters.
std::string trim_unicode(std::string_view text);

// Removes trailing Unicode White_Space characters only.
std::string trim_end_unicode(std::string_view text);

// The pieces of `text` between runs of Unicode White_Space; no empty pieces. `text` must be
// valid UTF-8.
std::vector<std::string_view> split_unicode_white_space(std::string_view text);

// Appends the UTF-8 form of `code_point` to `out`.
void append_utf8(std::string& out, char32_t code_point);

// Decodes UTF-16LE bytes (no byte-order mark handling), replacing unpaired surrogates and an
// odd trailing byte with U+FFFD.
std::string decode_utf16le_lossy(std::string_view bytes);

// Encodes UTF-8 text as UTF-16LE bytes; ill-formed input is decoded lossily first.
std::string encode_utf16le(std::string_view text);

// Lower-cases ASCII letters only.
std::string ascii_lower(std::string_view text);

// Case-insensitive comparison of ASCII letters (what Windows does for most names we compare).
bool iequals_ascii(std::string_view a, std::string_view b);

}  // namespace quorvant::core
