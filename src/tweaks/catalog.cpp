/*
 * Parses catalog and module JSON texts into typed structs. Both entry points strip byte order
 * marks, parse the document, open its root as a record and name each field with its reader and its
 * target; the category and tweak lists hand their elements to read_category and read_tweak.
 * Failures travel upwards as text: a record keeps its error while the chain of fields runs, and it
 * is checked before the filled struct is returned. Script paths pass an extra test that keeps them
 * below the tweak's folder.
 */
#include "tweaks/catalog.h"

#include "core/json_record.h"
#include "core/text.h"
#include "core/try.h"

namespace quorvant::tweaks {
namespace {

using core::JsonDocument;
using core::JsonField;
using core::JsonNode;
using core::JsonRecord;
namespace read = core::json_read;

std::expected<Category, std::string> read_category(const JsonDocument& doc, const JsonNode& node) {
  JsonRecord r = TRY(JsonRecord::open(doc, node, "struct Category"));
  Category c;
  r.required("id", read::text, c.id).required("name", read::text, c.name).required("blurb", read::text, c.blurb);
  // The chained calls hand back the record, not a result, so a missing or mistyped field shows up
  // only here. Without this test a partly filled Category would be returned as a success.
  if (r.error()) return std::unexpected(*r.error());
  return c;
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

// A script path that stays below the tweak's folder: no root, no drive, no ".." component. Others
// would let a catalog run or show any file on the machine.
bool stays_inside(std::string_view path) {
  // A leading separator covers rooted paths and network shares alike, since a share begins with
  // two of them.
  if (!path.empty() && is_separator(path.front())) return false;
  // Only the colon in second place is tested, so this refuses both "C:\x" and the drive-relative
  // "C:x".
  if (path.size() >= 2 && path[1] == ':') return false;
  size_t start = 0;
  // Walks the components between separators: "a\..\b" yields "a", then "..", and is refused. Only
  // a whole component counts, so "a..b" passes. With "<=" an empty path or a trailing separator
  // gives one last empty component, after which start passes the size and the loop ends.
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !is_separator(path[end])) ++end;
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

// A value that is not text keeps the reader's own error. Only text that was read is tested against
// the folder rule, and breaking it is reported as a value error of that field.
std::expected<std::string, std::string> script_path(const JsonField& f) {
  auto text = read::text(f);
  if (text && !stays_inside(*text)) return std::unexpected(f.value_error("a relative path inside the tweak's folder"));
  return text;
}

std::expected<std::vector<Check>, std::string> read_checks(const JsonField& f) { return core::read_list(f, read_check); }

// `apply` and `revert` go through script_path, so a path that leaves the folder fails the tweak
// like a mistyped field would. Texts such as `format`, `os` and `risk` are taken as written; no
// set of allowed values is enforced here.
std::expected<Tweak, std::string> read_tweak(const JsonDocument& doc, const JsonNode& node) {
  JsonRecord r = TRY(JsonRecord::open(doc, node, "struct Tweak"));
  Tweak t;
  r.required("id", read::text, t.id)
      .required("cat", read::text, t.cat)
      .required("title", read::text, t.title)
      .required("desc", read::text, t.desc)
      .required("note", read::text, t.note)
      .required("format", read::text, t.format)
      .required("apply", script_path, t.apply)
      .optional("revert", script_path, t.revert)
      .required("applyInteractive", read::boolean, t.apply_interactive)
      .required("revertInteractive", read::boolean, t.revert_interactive)
      .required("reboot", read::boolean, t.reboot)
      .required("checks", read_checks, t.checks)
      .optional("group", read::text, t.group)
      .optional("os", read::text, t.os)
      .optional("minBuild", read::u32, t.min_build)
      .optional("maxBuild", read::u32, t.max_build)
      .optional("risk", read::text, t.risk)
      .optional("works", read::text, t.works)
      .optional("why", read::text, t.why)
      .optional("compat", read::text_map, t.compat)
      .optional("keywords", read::text, t.keywords)
      .absent_or("restartExplorer", read::boolean, t.restart_explorer)
      .absent_or("popular", read::boolean, t.popular)
      .optional("order", read::i32, t.order)
      .optional("options", read::any, t.options)
      .optional("repair", read::any, t.repair)
      .optional("ui", read::text, t.ui)
      .optional("sub", read::text, t.sub);
  if (r.error()) return std::unexpected(*r.error());
  return t;
}

std::expected<std::vector<Category>, std::string> read_categories(const JsonField& f) {
  return core::read_list(f, read_category);
}

std::expected<std::vector<Tweak>, std::string> read_tweaks(const JsonField& f) { return core::read_list(f, read_tweak); }

// Any value where absent stands for null.
std::expected<Json, std::string> any_or_null(const JsonRecord& r, std::string_view key) {
  // TRY passes on an error of the lookup itself; an absent key is an empty node, not an error, and
  // reads the same as an explicit null.
  auto node = TRY(r.member(key));
  return node ? node->to_json() : Json(nullptr);
}

}  // namespace

std::expected<CatalogFile, std::string> read_catalog_file(std::string_view text) {
  // A byte order mark is not JSON whitespace, so it has to go before the text is parsed.
  auto doc = TRY(JsonDocument::parse(core::strip_leading_boms(text)));
  JsonRecord r = TRY(JsonRecord::open(doc, doc.root(), "struct CatalogFile"));
  CatalogFile file;
  r.required("app", read::text, file.app)
      .required("version", read::text, file.version)
      .required("categories", read_categories, file.categories)
      .required("tweaks", read_tweaks, file.tweaks);
  if (r.error()) return std::unexpected(*r.error());
  // Read outside the chain, once the required fields have succeeded. Both values are kept as plain
  // JSON with no check of their shape, so code that uses them must test it.
  file.presets = TRY(any_or_null(r, "presets"));
  file.groups = TRY(any_or_null(r, "groups"));
  return file;
}

// Follows the same steps as read_catalog_file, and the module's categories and tweaks go through
// the same readers, including the script path test. `moduleApi` is only read as a number; whether
// that number is supported is not decided here.
std::expected<ModuleFile, std::string> read_module_file(std::string_view text) {
  auto doc = TRY(JsonDocument::parse(core::strip_leading_boms(text)));
  JsonRecord r = TRY(JsonRecord::open(doc, doc.root(), "struct ModuleFile"));
  ModuleFile file;
  r.required("app", read::text, file.app)
      .required("moduleApi", read::u32, file.module_api)
      .required("id", read::text, file.id)
      .required("version", read::text, file.version)
      .required("name", read::text, file.name)
      .required("blurb", read::text, file.blurb)
      .required("categories", read_categories, file.categories)
      .required("tweaks", read_tweaks, file.tweaks);
  if (r.error()) return std::unexpected(*r.error());
  return file;
}

}  // namespace quorvant::tweaks
