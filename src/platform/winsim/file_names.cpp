/*
 * Turns paths into comparison keys and checks whether text can be a Windows path or a single file
 * name. Two paths name the same file when their keys are equal; the key comes from canonical_form,
 * so links and short names are resolved before the comparison.
 */
#include "platform/file_names.h"

#include <cctype>

#include "core/path_text.h"
#include "core/text.h"
#include "platform/fs.h"
#include "platform/name_fold.h"
#include "platform/path_forms.h"

namespace quorvant::platform {
namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Decodes one code point of valid UTF-8 at `at` and moves past it.
char32_t next_code_point(std::string_view s, size_t& at) {
  unsigned char lead = static_cast<unsigned char>(s[at]);
  // The lead byte gives the length. For C3 A9, n is 2, the lead keeps 3, and 3 << 6 | 0x29 is
  // U+00E9. Nothing checks the bounds, so callers must validate the text first.
  int n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t c = n == 1 ? lead : n == 2 ? lead & 0x1F : n == 3 ? lead & 0x0F : lead & 0x07;
  for (int i = 1; i < n; ++i) c = c << 6 | (static_cast<unsigned char>(s[at + i]) & 0x3F);
  at += static_cast<size_t>(n);
  return c;
}

}  // namespace

std::string file_name_key(std::string_view path) {
  std::string form = canonical_form(path);
  // A host path that lies on a simulated drive takes its drive form, so both spellings get one
  // key.
  if (!core::is_windows_path(form)) {
    std::string drive = windows_path_of(form);
    if (core::is_windows_path(drive)) form = drive;
  }
  // Decided before the separators are cut, so that shortening a drive root cannot change the
  // answer. Only drive paths are folded; other host paths stay case-sensitive.
  const bool on_drive = core::is_windows_path(form);
  while (form.size() > 1 && core::is_path_separator(form.back())) form.pop_back();
  return on_drive ? fold_name(form) : form;
}

bool same_file(std::string_view a, std::string_view b) { return file_name_key(a) == file_name_key(b); }

bool is_one_file_name(std::string_view name) {
  if (name.find_first_of("\\/:") != std::string_view::npos || !is_valid_windows_path_text(name)) return false;
  // Names made only of dots and blanks, such as "..", are refused, as is the empty name.
  return name.find_last_not_of(". ") != std::string_view::npos;
}

bool is_valid_windows_path_text(std::string_view path) {
  if (!core::is_valid_utf8(path)) return false;
  size_t at = 0;
  // The prefix and the drive's colon are stepped over because the loop refuses '?' and ':'
  // anywhere else: "C:\a" passes, "C:\a:b" does not.
  if (path.starts_with("\\\\?\\") || path.starts_with("\\??\\")) at = 4;
  if (path.size() >= at + 2 && std::isalpha(static_cast<unsigned char>(path[at])) && path[at + 1] == ':') at += 2;
  while (at < path.size()) {
    char32_t c = next_code_point(path, at);
    if (is_control(c) || std::u32string_view(U"<>:\"|?*").find(c) != std::u32string_view::npos) return false;
  }
  return true;
}

}  // namespace quorvant::platform
