#include "programs/program.h"

#include "core/json.h"
#include "shell/record_reader.h"

namespace quorvant::programs {

bool is_store_app(const Program& program) { return program.uninstall.starts_with(APPX_PREFIX); }

Json program_json(const Program& p) {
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
  shell::RecordReader reader(value, "Program",
                             {"id", "name", "publisher", "version", "installLocation", "uninstall", "sizeMb", "icon",
                              "installDate", "key"});
  if (auto shape = reader.shape_error()) return std::unexpected(*shape);
  Program p;
  std::optional<std::string> error;
  auto text = [&](std::string_view field, std::string& out) {
    if (error) return;
    auto v = reader.required<std::string>(field);
    if (v) out = std::move(*v);
    else error = v.error();
  };
  text("id", p.id);
  text("name", p.name);
  text("publisher", p.publisher);
  text("version", p.version);
  text("installLocation", p.install_location);
  text("uninstall", p.uninstall);
  if (!error) {
    auto size = reader.optional<double>("sizeMb");
    if (size) p.size_mb = *size;
    else error = size.error();
  }
  text("icon", p.icon);
  text("installDate", p.install_date);
  text("key", p.key);
  if (error) return std::unexpected(*error);
  return p;
}

}  // namespace quorvant::programs
