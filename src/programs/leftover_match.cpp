/*
 * Decides whether a piece of text, such as a command line or a path, points at one program.
 * scan_values turns the program's name, location, publisher and executables into filtered working
 * values, and the matchers lower-case each text and compare it with them. The filters matter as
 * much as the matching: a generic word or a path taken as a name would match things of other
 * programs.
 */
#include "programs/leftover_match.h"

#include <algorithm>
#include <unordered_set>

#include "core/path_text.h"
#include "core/text.h"
#include "platform/file_names.h"
#include "platform/name_fold.h"
#include "programs/program_names.h"
#include "tweaks/unicode_lower.h"

namespace quorvant::programs {
namespace {

constexpr std::string_view GENERIC[] = {"microsoft", "windows", "common files", "microsoft corporation", "intel",
                                        "intel corporation", "nvidia", "nvidia corporation", "amd",
                                        "advanced micro devices, inc.", "google", "google llc", "packages",
                                        "programs", "temp", "app", "apps", "software"};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Where a file or folder name may end inside a command line or a path.
bool ends_part(std::string_view t, size_t at, bool slash_allowed) {
  // Testing this first also keeps t[at] in range.
  if (at == t.size()) return true;
  char c = t[at];
  return c == '"' || c == ',' || is_blank(c) || (slash_allowed && (c == '\\' || c == '/'));
}

bool contains_as_part(std::string_view t, std::string_view needle, bool slash_allowed) {
  // Goes on past a hit inside a longer name: in "c:\corvogx c:\corvo\a.exe" the needle "c:\corvo"
  // first fits before "gx", which ends no part, and then before the backslash.
  for (size_t at = t.find(needle); at != std::string_view::npos; at = t.find(needle, at + 1))
    if (ends_part(t, at + needle.size(), slash_allowed)) return true;
  return false;
}

bool ends_with_name(std::string_view t, std::string_view e) {
  if (!t.ends_with(e)) return false;
  if (t.size() == e.size()) return true;
  char before = t[t.size() - e.size() - 1];
  return before == '\\' || before == '/' || before == '"' || is_blank(before);
}

// `lower` (a lower-cased text) holds L, more than 6 bytes, where a path part ends.
bool holds_location(const ScanValues& v, std::string_view lower) {
  // A very short location would fit too many texts: "c:\abc" has 6 bytes and is refused, "c:\abcd"
  // has 7 and is searched for.
  return v.location.size() > 6 && contains_as_part(lower, v.location, true);
}

// A name N may hold: one folder name, never a path ("Microsoft\Crypto") nor one a tool would read
// only up to a NUL.
void add_name(std::vector<std::string>& names, std::string name) {
  if (!is_generic_name(name) && platform::is_one_file_name(name)) names.push_back(std::move(name));
}

std::string without(std::string text, std::string_view part) {
  for (size_t at; (at = text.find(part)) != std::string::npos;) text.erase(at, part.size());
  return text;
}

}  // namespace

bool is_generic_name(std::string_view text) {
  // Bytes, not letters: "7z" has 2 and is generic, while two Cyrillic letters take 4 and pass. An
  // empty publisher is generic by this too.
  if (tweaks::unicode_lower(text).size() < 3) return true;
  // Compared as the file system compares the folders these words name: "Mıcrosoft" is Microsoft.
  static const std::unordered_set<std::string> generic = platform::fold_names(GENERIC);
  return generic.contains(platform::fold_name(text));
}

bool is_bare_exe_name(std::string_view e) {
  if (e.size() <= 4 || !core::ascii_lower(e).ends_with(".exe")) return false;
  if (is_blank(e.front()) || e.find_first_of("\\/:") != std::string_view::npos) return false;
  return platform::is_valid_windows_path_text(e);
}

ScanValues scan_values(const Program& program, const std::vector<std::string>& exes) {
  ScanValues v;
  add_name(v.names, normalize_program_name(program.name));
  std::string_view folder = core::file_name_of(program.install_location);
  bool drive_root = folder.size() == 2 && folder[1] == ':';
  if (!folder.empty() && !drive_root) add_name(v.names, tweaks::unicode_lower(folder));
  std::sort(v.names.begin(), v.names.end());
  // unique drops only neighbours, hence the sort before it.
  v.names.erase(std::unique(v.names.begin(), v.names.end()), v.names.end());
  std::string p = tweaks::unicode_lower(program.publisher);
  // ", inc." has to go before " inc.", or "acme, inc." would become "acme," and miss a folder
  // named "acme".
  for (std::string_view suffix : {", inc.", " inc.", " ltd", " llc"}) p = without(std::move(p), suffix);
  p = core::trim_unicode(p);
  v.publisher = platform::is_one_file_name(p) ? p : "";  // one folder name, as for N
  v.location = tweaks::unicode_lower(program.install_location);
  for (const std::string& e : exes)
    if (is_bare_exe_name(e)) v.exes.push_back(e);
  return v;
}

bool holds_path_part(std::string_view text, std::string_view part) { return contains_as_part(text, part, true); }

bool location_matches(const ScanValues& v, std::string_view text) {
  return holds_location(v, tweaks::unicode_lower(text));
}

bool leftover_matches(const ScanValues& v, std::string_view text) {
  std::string t = tweaks::unicode_lower(text);
  if (holds_location(v, t)) return true;
  // The text is lower-cased but E is compared as given, so only a lower-case name can match. After
  // a backslash no further separator may follow, or a folder called "corvo.exe" would count.
  for (const std::string& e : v.exes)
    if (contains_as_part(t, "\\" + e, false) || ends_with_name(t, e)) return true;
  return false;
}

bool in_names(const ScanValues& v, std::string_view name) {
  std::string lower = tweaks::unicode_lower(name);
  return std::find(v.names.begin(), v.names.end(), lower) != v.names.end();
}

}  // namespace quorvant::programs
