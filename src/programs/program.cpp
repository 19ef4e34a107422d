/*
 * Converts a program record to JSON and back under the same ten key names, so a name changed on
 * one side must change on the other.
 */
#include "programs/program.h"

#include "core/json.h"
#include "core/json_record.h"

namespace quorvant::programs {

bool is_store_app(const Program& program) { return program.uninstall.starts_with(APPX_PREFIX); }

Json program_json(const Program& p) {
  // JSON has no infinity or NaN, so the size passes through finite_or_null; an unknown size is
  // written as null, which the reader accepts.
  return Json{{"id", p.id},
              {"name", p.name},
              {"publisher", p.publisher},
              {"version", p.version},
              {"installLocation", p.install_location},
              {"uninstall", p.uninstall},
              {"sizeMb", p.size_mb ? core::finite_or_null(*p.size_mb) : Json(nullptr)},
              {"icon", p.icon},
              {"installDate", p.install_date},
              {"key", p.key}};
}

std::expected<Program, std::string> read_program(const Json& value) {
  auto doc = core::JsonDocument::of(value);
  auto r = core::JsonRecord::argument(doc, doc.root(), "struct Program",
                                      {"id", "name", "publisher", "version", "installLocation", "uninstall", "sizeMb",
                                       "icon", "installDate", "key"});
  Program p;
  // The fields are read without checking each one; a failure is kept in the reader, so p may be
  // incomplete until the check below.
  p.id = r.text("id");
  p.name = r.text("name");
  p.publisher = r.text("publisher");
  p.version = r.text("version");
  p.install_location = r.text("installLocation");
  p.uninstall = r.text("uninstall");
  p.size_mb = r.optional_number("sizeMb");
  p.icon = r.text("icon");
  p.install_date = r.text("installDate");
  p.key = r.text("key");
  // The single check for all the reads above; it must come before p is returned.
  if (r.error()) return std::unexpected(*r.error());
  return p;
}

}  // namespace quorvant::programs
