// What the leftover scan offered, per program, for the life of the process. The cleaning takes
// only those items, so whatever a page sends, nothing the scan did not offer is ever removed.
#pragma once

#include <cstddef>
#include <vector>

#include "programs/leftover.h"
#include "programs/program.h"

namespace quorvant::programs {

// How much is kept: the programs scanned last, and the items of each scan.
inline constexpr std::size_t REMEMBERED_PROGRAMS = 32;
inline constexpr std::size_t REMEMBERED_ITEMS = 4096;

// Replaces what is remembered for `program` (its id, key and name) with `items`. The oldest program
// is forgotten beyond REMEMBERED_PROGRAMS; items beyond REMEMBERED_ITEMS are not kept, so they cannot
// be cleaned. Thread-safe.
void remember_offered_leftovers(const Program& program, const std::vector<Leftover>& items);

// True when the last scan of `program` in this process offered an item of `item`'s kind and path
// (both compared exactly). Thread-safe.
bool leftover_was_offered(const Program& program, const Leftover& item);

}  // namespace quorvant::programs
