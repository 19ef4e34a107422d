#include "shell/placeholder.h"

#include <utility>
#include <variant>

#include "core/json_record.h"
#include "shell/edition.h"

namespace quorvant::shell::placeholder {
namespace {

// Reduces a read of whatever value type to its error, so that read_arg can treat them alike; the
// value itself is dropped.
template <class Result>
std::optional<std::string> first_error(const Result& result) {
  if (result) return std::nullopt;
  return result.error();
}

// The first argument error, read as the real command reads them.
std::optional<std::string> read_arg(const CommandArgs& args, const ArgSpec& spec) {
  // The record readers want a callback that yields a value, while a RecordCheck yields none, so
  // success becomes an empty monostate. The check is called without a null test: a spec of type
  // record or record_list must set it, since its default is nullptr.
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

// Reads one field of a record as its presence says, only to find its error.
template <class Read>
void check_field(core::JsonRecord& r, const FieldSpec& f, Read read) {
  using T = core::ReadValue<Read>;
  // An optional field is read into the std::optional, the other two kinds into the plain value.
  // Both are thrown away; what counts is the error left in r.
  std::optional<T> value;
  T out{};
  switch (f.presence) {
    case Presence::required: r.required(f.name, read, out); break;
    case Presence::defaulted: r.absent_or(f.name, read, out); break;
    case Presence::optional: r.optional(f.name, read, value); break;
  }
}

}  // namespace

std::expected<void, std::string> check_record(const Json& value, std::string_view record,
                                              std::initializer_list<FieldSpec> fields) {
  std::vector<std::string_view> names;
  for (const FieldSpec& f : fields) names.push_back(f.name);
  auto doc = core::JsonDocument::of(value);
  auto r = core::JsonRecord::argument(doc, doc.root(), "struct " + std::string(record), names);
  // The reads return nothing themselves. Errors collect in r, which is asked once after the loop.
  for (const FieldSpec& f : fields) {
    switch (f.type) {
      case Field::text: check_field(r, f, core::json_read::text); break;
      case Field::boolean: check_field(r, f, core::json_read::boolean); break;
      case Field::number: check_field(r, f, core::json_read::number); break;
      case Field::texts: check_field(r, f, core::json_read::texts); break;
    }
  }
  if (r.error()) return std::unexpected(*r.error());
  return {};
}

std::string not_available(std::string_view command) {
  return "Команда " + std::string(command) + " недоступна в этой сборке";
}

void register_rows(std::initializer_list<Row> rows) {
  for (const Row& row : rows) {
    // The row is captured by copy because the handler outlives the initializer list.
    // installed_first goes to register_command as a flag, while installed_after_args is left to
    // the handler, so there a malformed argument is reported before the edition error.
    register_command({std::string(row.name), row.mode, row.guard == Guard::installed_first,
                      [row](const CommandArgs& args) -> CommandResult {
                        // Arguments are read in row order and the first error ends the call, so
                        // reordering a row's specs changes which message a caller with two bad
                        // arguments sees.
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
