#include "shell/placeholder.h"

#include <variant>

#include "shell/edition.h"
#include "shell/record_reader.h"

namespace quorvant::shell::placeholder {
namespace {

template <class Result>
std::optional<std::string> first_error(const Result& result) {
  if (result) return std::nullopt;
  return result.error();
}

// The first argument error, read as the real command reads them.
std::optional<std::string> read_arg(const CommandArgs& args, const ArgSpec& spec) {
  auto checked = [&spec](const Json& v) -> std::expected<std::monostate, std::string> {
    if (auto ok = spec.check(v); !ok) return std::unexpected(ok.error());
    return std::monostate{};
  };
  switch (spec.type) {
    case Arg::text: return first_error(args.text(spec.key));
    case Arg::boolean: return first_error(args.boolean(spec.key));
    case Arg::u32: return first_error(args.u32(spec.key));
    case Arg::u64: return first_error(args.u64(spec.key));
    case Arg::number: return first_error(args.number(spec.key));
    case Arg::any: return first_error(args.any(spec.key));
    case Arg::texts: return first_error(args.texts(spec.key));
    case Arg::optional_text: return first_error(args.optional_text(spec.key));
    case Arg::optional_u32: return first_error(args.optional_u32(spec.key));
    case Arg::optional_u64: return first_error(args.optional_u64(spec.key));
    case Arg::optional_texts: return first_error(args.optional_texts(spec.key));
    case Arg::optional_text_map: return first_error(args.optional_text_map(spec.key));
    case Arg::record: return first_error(args.record<std::monostate>(spec.key, checked));
    case Arg::record_list: return first_error(args.record_list<std::monostate>(spec.key, checked));
  }
  return std::nullopt;
}

}  // namespace

std::expected<void, std::string> check_record(const Json& value, std::string_view record,
                                              std::initializer_list<FieldSpec> fields) {
  std::vector<std::string_view> names;
  for (const FieldSpec& f : fields) names.push_back(f.name);
  RecordReader reader(value, record, names);
  if (auto e = reader.shape_error()) return std::unexpected(*e);
  for (const FieldSpec& f : fields) {
    const Json* v = reader.find(f.name);
    if (!v) {
      if (f.presence == Presence::required) return std::unexpected(reader.missing(f.name));
      continue;
    }
    if (v->is_null() && f.presence == Presence::optional) continue;
    std::optional<std::string> error;
    switch (f.type) {
      case Field::text: error = first_error(json_arg<std::string>(*v)); break;
      case Field::boolean: error = first_error(json_arg<bool>(*v)); break;
      case Field::number: error = first_error(json_arg<double>(*v)); break;
      case Field::texts: error = first_error(json_arg<std::vector<std::string>>(*v)); break;
    }
    if (error) return std::unexpected(*error);
  }
  return {};
}

std::string not_available(std::string_view command) {
  return "Команда " + std::string(command) + " недоступна в этой сборке";
}

void register_rows(std::initializer_list<Row> rows) {
  for (const Row& row : rows) {
    register_command({std::string(row.name), row.mode, row.guard == Guard::installed_first,
                      [row](const CommandArgs& args) -> CommandResult {
                        for (const ArgSpec& spec : row.args)
                          if (auto error = read_arg(args, spec)) return std::unexpected(*error);
                        if (row.guard == Guard::installed_after_args) {
                          if (auto guard = require_installed(); !guard) return std::unexpected(guard.error());
                        }
                        return std::unexpected(not_available(row.name));
                      }});
  }
}

}  // namespace quorvant::shell::placeholder
