// JSON objects built and read in time linear in their members: the library's own lookups by key
// (operator[], contains, emplace, erase) search every member, so n of them on one object cost n².
#pragma once

#include <string>
#include <unordered_set>

#include "core/json.h"

namespace quorvant::core {

// Adds `key` with `value` at the end of `object` (an object) without searching it: for builders
// whose keys are unique by construction (a map's keys, a reader that refused repeats).
void append_member(Json& object, std::string key, Json value);

// Whether `key` is among `members`, the members of one object read so far, in constant expected
// time: a few are scanned; from KEY_SET_FROM on, `keys` (empty at the start of the object) holds
// every key of `members` and, after this call, `key`. The caller then appends `key` to `members`.
bool repeats_member(const Json::object_t& members, std::unordered_set<std::string>& keys, const std::string& key);

// Which occurrence of a repeated key gives its place; the value is always the last one's.
enum class RepeatPlace { first, last };

// Leaves one member per key in `object`: the key's last value, at the place of its first or last
// occurrence; the other members keep their order. Linear in the members.
void drop_repeated_members(Json::object_t& object, RepeatPlace place);

}  // namespace quorvant::core
