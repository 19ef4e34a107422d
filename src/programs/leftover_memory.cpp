/*
 * Keeps a bounded record in memory of the items each scan offered, and answers whether a given
 * item is in it. Both functions work on one process-wide Memory under its mutex. A program is
 * found by id, key and name together, so a change in one of them makes it a different program
 * here.
 */
#include "programs/leftover_memory.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <utility>

namespace quorvant::programs {
namespace {

using Identity = std::tuple<std::string, std::string, std::string>;  // id, key, name
using Offered = std::set<std::pair<std::string, std::string>>;       // kind, path

struct Memory {
  std::mutex mutex;
  std::deque<std::pair<Identity, Offered>> programs;  // oldest first
};

Memory& memory() {
  static Memory m;
  return m;
}

Identity identity_of(const Program& p) { return {p.id, p.key, p.name}; }

}  // namespace

void remember_offered_leftovers(const Program& program, const std::vector<Leftover>& items) {
  Offered offered;
  for (const Leftover& item : items) {
    if (offered.size() == REMEMBERED_ITEMS) break;
    offered.emplace(item.kind, item.path);
  }
  Memory& m = memory();
  std::lock_guard lock(m.mutex);
  Identity id = identity_of(program);
  // Taking the old entry out first keeps one per program and moves a rescanned one to the newest
  // end, away from pop_front.
  std::erase_if(m.programs, [&](const auto& entry) { return entry.first == id; });
  m.programs.emplace_back(std::move(id), std::move(offered));
  while (m.programs.size() > REMEMBERED_PROGRAMS) m.programs.pop_front();
}

bool leftover_was_offered(const Program& program, const Leftover& item) {
  Memory& m = memory();
  std::lock_guard lock(m.mutex);
  Identity id = identity_of(program);
  auto it = std::find_if(m.programs.begin(), m.programs.end(), [&](const auto& entry) { return entry.first == id; });
  return it != m.programs.end() && it->second.contains({item.kind, item.path});
}

}  // namespace quorvant::programs
