// The stand-in registry's store: registry.json in the machine root, shared by the program and the
// stand-in tools. Readers get an immutable tree that is re-read only when another writer replaced
// the file (one stat per read tells); writers hold registry.lock exclusively and replace the file whole.
#pragma once

#include <expected>
#include <functional>
#include <memory>

#include "platform/registry.h"
#include "platform/winsim/registry_tree.h"

namespace quorvant::platform {

using RegEdit = std::function<std::expected<void, RegError>(RegTree&)>;

// The registry as it is now (inside reg_batch on this thread: the batch's own tree; inside
// registry_read_view: the view's tree). A missing file is created with the default machine first.
// Thread-safe; the tree stays valid while held. Error: store_failed.
std::expected<std::shared_ptr<const RegTree>, RegError> registry_current();

// Applies `edit` to the current tree and stores the result; nothing is stored when `edit` fails.
std::expected<void, RegError> registry_change(const RegEdit& edit);

// Serves this thread's registry_current calls inside `body` from the tree current at its start
// (replaced by the thread's own changes); nested calls join the outer one.
void registry_read_view(const std::function<void()>& body);

// Collects every registry_change that `body` makes on this thread and stores them once at the end.
std::expected<void, RegError> registry_batch(const std::function<void()>& body);

}  // namespace quorvant::platform
