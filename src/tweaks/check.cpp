/*
 * Converts checks between JSON and the Check variant. Reading opens the same object twice: read_op
 * first turns the tag into an index, then the reader at that index fills the members. A JsonRecord
 * holds on to a failed read, so the member readers hand back a check in any case and read_check
 * decides afterwards whether it counts. The tables here and the alternatives of Check::kind are
 * tied together by that index and must keep one order.
 */
#include "tweaks/check.h"

#include <array>

#include "core/json_record.h"
#include "core/try.h"

namespace quorvant::tweaks {
namespace {

using core::JsonRecord;
namespace read = core::json_read;

// The position links a tag to its kind: "svc" is at 3, so VARIANTS[3] names it in errors,
// READERS[3] reads it, and a check whose kind.index() is 3 is written back as "svc". Moving an
// entry in one table alone would pair tags with the wrong reader.
constexpr std::array<std::string_view, 8> OPS = {"set", "delv", "delk", "svc", "task", "appx", "feature", "cap"};
constexpr std::array<std::string_view, 8> VARIANTS = {"Set", "Delv", "Delk", "Svc", "Task", "Appx", "Feature", "Cap"};

// Reads the members of variant `Kind` from the check's object.
template <class Kind>
std::expected<Check, std::string> read_kind(JsonRecord& r);

template <>
std::expected<Check, std::string> read_kind<Check::Set>(JsonRecord& r) {
  Check::Set c;
  r.required("h", read::text, c.h).required("k", read::text, c.k).required("v", read::text, c.v);
  // Any JSON type is accepted for "d" at this point; whether it fits "t" is settled only when the
  // check is evaluated, by value_matches.
  r.required("t", read::text, c.t).required("d", read::any, c.d);
  return Check{std::move(c)};
}

template <>
std::expected<Check, std::string> read_kind<Check::Delv>(JsonRecord& r) {
  Check::Delv c;
  r.required("h", read::text, c.h).required("k", read::text, c.k).required("v", read::text, c.v);
  return Check{std::move(c)};
}

template <>
std::expected<Check, std::string> read_kind<Check::Delk>(JsonRecord& r) {
  Check::Delk c;
  r.required("h", read::text, c.h).required("k", read::text, c.k);
  return Check{std::move(c)};
}

template <>
std::expected<Check, std::string> read_kind<Check::Svc>(JsonRecord& r) {
  // The braces zero `start`, which has no initializer of its own, so it is never indeterminate,
  // whatever the read below does. The kinds with a bool member do the same.
  Check::Svc c{};
  r.required("name", read::text, c.name).required("start", read::u32, c.start);
  return Check{std::move(c)};
}

template <>
std::expected<Check, std::string> read_kind<Check::Task>(JsonRecord& r) {
  Check::Task c{};
  r.required("path", read::text, c.path).required("enabled", read::boolean, c.enabled);
  return Check{std::move(c)};
}

template <>
std::expected<Check, std::string> read_kind<Check::Appx>(JsonRecord& r) {
  Check::Appx c{};
  r.required("names", read::texts, c.names).required("present", read::boolean, c.present);
  return Check{std::move(c)};
}

template <>
std::expected<Check, std::string> read_kind<Check::Feature>(JsonRecord& r) {
  Check::Feature c{};
  r.required("names", read::texts, c.names).required("enabled", read::boolean, c.enabled);
  return Check{std::move(c)};
}

template <>
std::expected<Check, std::string> read_kind<Check::Cap>(JsonRecord& r) {
  Check::Cap c{};
  r.required("like", read::texts, c.like).required("present", read::boolean, c.present);
  return Check{std::move(c)};
}

using Reader = std::expected<Check, std::string> (*)(JsonRecord&);
constexpr std::array<Reader, 8> READERS = {read_kind<Check::Set>,  read_kind<Check::Delv>, read_kind<Check::Delk>,
                                           read_kind<Check::Svc>,  read_kind<Check::Task>, read_kind<Check::Appx>,
                                           read_kind<Check::Feature>, read_kind<Check::Cap>};

// For the tag "foo" the text begins: unknown variant `foo`, expected one of `set`, `delv`, and so
// on through OPS. The value must be a string, which read_op has made sure of before calling.
std::string unknown_op_message(const core::JsonField& f) {
  std::string list;
  for (auto op : OPS) list += (list.empty() ? "`" : ", `") + std::string(op) + "`";
  return "unknown variant `" + f.value.scalar.get<std::string>() + "`, expected one of " + list + " in " +
         std::string(f.record) + f.doc.where(f.value.end);
}

// Gives the tag's index in OPS. The comparison is exact, so "Set" is refused although "set" is
// known.
std::expected<size_t, std::string> read_op(const core::JsonField& f) {
  if (f.value.type != Json::value_t::string) return std::unexpected(f.type_error("variant identifier"));
  for (size_t i = 0; i < OPS.size(); ++i)
    if (f.value.scalar.get_ref<const std::string&>() == OPS[i]) return i;
  return std::unexpected(unknown_op_message(f));
}

}  // namespace

std::string_view check_op(const Check& check) { return OPS[check.kind.index()]; }

std::expected<Check, std::string> read_check(const core::JsonDocument& doc, const core::JsonNode& node) {
  JsonRecord tagged = TRY(JsonRecord::open(doc, node, "internally tagged enum Check"));
  // The tag may follow the members, so the whole object is at hand before the kind is chosen.
  size_t op = 0;
  // `op` starts at 0, itself a valid index, so a missing or unknown tag has to return here; going
  // on would read the object as a "set" check.
  tagged.required("op", read_op, op);
  if (tagged.error()) return std::unexpected(*tagged.error());
  auto members = JsonRecord::open(doc, node, "struct variant Check::" + std::string(VARIANTS[op]));
  auto check = READERS[op](*members);
  // The reader returns a check even when a member was missing or had the wrong type, so the
  // record's error must be looked at before the check is handed out.
  if (members->error()) return std::unexpected(*members->error());
  return check;
}

Json check_to_json(const Check& check) {
  Json out = Json::object();
  out["op"] = check_op(check);
  std::visit(
      [&out](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        // T is the alternative without const and reference; with them left on, none of these
        // comparisons would match.
        if constexpr (std::is_same_v<T, Check::Set>) {
          out["h"] = c.h;
          out["k"] = c.k;
          out["v"] = c.v;
          out["t"] = c.t;
          out["d"] = c.d;
        } else if constexpr (std::is_same_v<T, Check::Delv>) {
          out["h"] = c.h;
          out["k"] = c.k;
          out["v"] = c.v;
        } else if constexpr (std::is_same_v<T, Check::Delk>) {
          out["h"] = c.h;
          out["k"] = c.k;
        } else if constexpr (std::is_same_v<T, Check::Svc>) {
          out["name"] = c.name;
          out["start"] = c.start;
        } else if constexpr (std::is_same_v<T, Check::Task>) {
          out["path"] = c.path;
          out["enabled"] = c.enabled;
        } else if constexpr (std::is_same_v<T, Check::Appx> || std::is_same_v<T, Check::Feature>) {
          out["names"] = c.names;
          // Both kinds have `names`, but the flag differs, and only a compile-time branch lets
          // each type skip the member it lacks.
          if constexpr (std::is_same_v<T, Check::Appx>)
            out["present"] = c.present;
          else
            out["enabled"] = c.enabled;
        } else {
          // Only Cap is left here. A new alternative without its own branch would land here too,
          // and would compile only if it had both of these members.
          out["like"] = c.like;
          out["present"] = c.present;
        }
      },
      check.kind);
  return out;
}

}  // namespace quorvant::tweaks
