#include "core/json_record.h"

#include <limits>

namespace quorvant::core {
namespace {

std::string field_error(const JsonField& f, std::string_view kind, const JsonNode& found, std::string_view expected) {
  return std::string(kind) + describe_json(found) + ", expected " + std::string(expected) + " in field `" +
         std::string(f.key) + "` of " + std::string(f.record) + f.doc.where(found.end);
}

// A member nested in `f` (an element of a list or a value of a map), reported under f's name.
JsonField nested(const JsonField& f, const JsonNode& value) { return JsonField{f.doc, value, f.key, f.record}; }

}  // namespace

std::string JsonField::type_error(std::string_view expected) const {
  return field_error(*this, "invalid type: ", value, expected);
}

std::string JsonField::value_error(std::string_view expected) const {
  return field_error(*this, "invalid value: ", value, expected);
}

namespace json_read {

std::expected<std::string, std::string> text(const JsonField& f) {
  if (f.value.type != Json::value_t::string) return std::unexpected(f.type_error("a string"));
  return f.value.scalar.get<std::string>();
}

std::expected<bool, std::string> boolean(const JsonField& f) {
  if (f.value.type != Json::value_t::boolean) return std::unexpected(f.type_error("a boolean"));
  return f.value.scalar.get<bool>();
}

std::expected<std::uint32_t, std::string> u32(const JsonField& f) {
  if (f.value.type == Json::value_t::number_unsigned) {
    auto v = f.value.scalar.get<std::uint64_t>();
    if (v <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(v);
    return std::unexpected(f.value_error("u32"));
  }
  if (f.value.type == Json::value_t::number_integer) return std::unexpected(f.value_error("u32"));
  return std::unexpected(f.type_error("u32"));
}

std::expected<std::int32_t, std::string> i32(const JsonField& f) {
  if (f.value.type == Json::value_t::number_unsigned) {
    auto v = f.value.scalar.get<std::uint64_t>();
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return static_cast<std::int32_t>(v);
    return std::unexpected(f.value_error("i32"));
  }
  if (f.value.type == Json::value_t::number_integer) {
    auto v = f.value.scalar.get<std::int64_t>();
    if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max())
      return static_cast<std::int32_t>(v);
    return std::unexpected(f.value_error("i32"));
  }
  return std::unexpected(f.type_error("i32"));
}

std::expected<Json, std::string> any(const JsonField& f) { return f.value.to_json(); }

std::expected<std::vector<std::string>, std::string> texts(const JsonField& f) {
  return read_list(f, [&f](const JsonDocument&, const JsonNode& element) { return text(nested(f, element)); });
}

std::expected<std::map<std::string, std::string>, std::string> text_map(const JsonField& f) {
  if (f.value.type != Json::value_t::object) return std::unexpected(f.type_error("a map"));
  std::map<std::string, std::string> out;
  for (size_t i = 0; i < f.value.children.size(); ++i) {
    auto value = text(nested(f, f.value.children[i]));
    if (!value) return std::unexpected(value.error());
    out[f.value.names[i].key] = std::move(*value);
  }
  return out;
}

}  // namespace json_read

std::expected<JsonRecord, std::string> JsonRecord::open(const JsonDocument& doc, const JsonNode& node, std::string record) {
  if (node.type != Json::value_t::object)
    return std::unexpected("invalid type: " + describe_json(node) + ", expected " + record + doc.where(node.end));
  return JsonRecord(doc, node, std::move(record));
}

std::expected<const JsonNode*, std::string> JsonRecord::member(std::string_view key) const {
  const JsonNode* found = nullptr;
  for (size_t i = 0; i < node_->names.size(); ++i) {
    if (node_->names[i].key != key) continue;
    if (found)
      return std::unexpected("duplicate field `" + std::string(key) + "` in " + record_ + doc_->where(node_->names[i].end));
    found = &node_->children[i];
  }
  return found;
}

std::string JsonRecord::missing(std::string_view key) const {
  return "missing field `" + std::string(key) + "` in " + record_ + doc_->where(node_->end);
}

}  // namespace quorvant::core
