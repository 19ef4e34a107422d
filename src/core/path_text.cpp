/*
 * Works on path texts alone, without touching the file system. The kind of separator is decided
 * from the base text, and both joins share that decision; the splitting functions accept either
 * separator and return views into their argument, so the argument must outlive the result.
 */
#include "core/path_text.h"

namespace quorvant::core {

bool is_windows_path(std::string_view p) {
  if (p.starts_with("\\\\?\\")) return true;
  return p.size() >= 2 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':';
}

namespace {
// The separator `base` uses: backslash for Windows paths and backslash-only texts, else slash.
char separator_of(std::string_view base) {
  bool windows = is_windows_path(base) ||
                 (base.find('\\') != std::string_view::npos && base.find('/') == std::string_view::npos);
  return windows ? '\\' : '/';
}
}  // namespace

std::string join_path(std::string_view base, std::string_view name) {
  if (base.empty()) return std::string(name);
  std::string out(base);
  if (out.back() != '\\' && out.back() != '/') out += separator_of(base);
  while (!name.empty() && (name.front() == '\\' || name.front() == '/')) name.remove_prefix(1);
  out += name;
  return out;
}

std::string join_relative_path(std::string_view base, std::string_view relative) {
  std::string converted(relative);
  // An empty base counts as slash-separated, so "a\b" joined onto it becomes "a/b".
  char sep = separator_of(base);
  for (char& c : converted)
    if (c == '\\' || c == '/') c = sep;
  return join_path(base, converted);
}

std::string strip_verbatim_prefix(std::string_view p) {
  // The longer prefix must be tested first: "\\?\UNC\srv\x" becomes "\\srv\x", while the next test
  // would leave "UNC\srv\x".
  if (p.starts_with("\\\\?\\UNC\\")) return "\\\\" + std::string(p.substr(8));
  if (p.starts_with("\\\\?\\")) return std::string(p.substr(4));
  return std::string(p);
}

std::string_view file_name_of(std::string_view p) {
  size_t at = p.find_last_of("\\/");
  return at == std::string_view::npos ? p : p.substr(at + 1);
}

std::string_view parent_of(std::string_view p) {
  size_t at = p.find_last_of("\\/");
  return at == std::string_view::npos ? std::string_view{} : p.substr(0, at);
}

}  // namespace quorvant::core
