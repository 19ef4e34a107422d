#include "platform/winsim/registry_store.h"

#include <mutex>
#include <optional>
#include <string>

#include "core/try.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/shared_file.h"
#include "platform/winsim/machine_root_generation.h"

namespace quorvant::platform {
namespace {

struct Files {
  std::string store;
  std::string lock;
};

// The store's paths, worked out again only when the machine root was resolved anew.
const Files& files() {
  thread_local unsigned t_generation = 0;
  thread_local std::optional<Files> t_files;
  unsigned now = machine_root_generation();
  if (!t_files || now != t_generation) {
    auto root = machine_root();
    t_files = Files{(root / "registry.json").string(), (root / "registry.lock").string()};
    t_generation = now;
  }
  return *t_files;
}

// The thread's open batch, if any.
thread_local RegTree* t_batch = nullptr;
// The tree of the thread's open read view, if any.
thread_local std::shared_ptr<const RegTree> t_view_tree;

// One version of the store file and its tree. The snapshot keeps the file open, so no later file
// can take its identity.
struct RegistryVersion {
  std::string path;
  FileSnapshot snapshot;
  std::shared_ptr<const RegTree> tree;
};
using RegistryVersionPtr = std::shared_ptr<const RegistryVersion>;

class RegistryCache {
 public:
  // The version of the file at `path` whose identity is `seen`, read anew when it is not the newest.
  std::expected<RegistryVersionPtr, RegError> load(const std::string& path, const FileIdentity& seen) {
    std::lock_guard lock(mu_);
    if (latest_ && latest_->path == path && latest_->snapshot.identity() == seen) return latest_;
    auto snap = FileSnapshot::read(path);
    if (!snap) return std::unexpected(RegError::store_failed);
    auto tree = registry_from_text(snap->bytes());
    if (!tree) return std::unexpected(RegError::store_failed);
    latest_ = std::make_shared<const RegistryVersion>(
        RegistryVersion{path, std::move(*snap), std::make_shared<const RegTree>(std::move(*tree))});
    return latest_;
  }

  // Writes `tree` to `path` (the caller holds the writers' lock) and keeps it as the newest version.
  std::expected<RegistryVersionPtr, RegError> store(const std::string& path, std::shared_ptr<const RegTree> tree) {
    if (!write_file_atomic(path, registry_to_text(*tree)))
      return std::unexpected(RegError::store_failed);
    auto snap = FileSnapshot::read(path);
    if (!snap) return std::unexpected(RegError::store_failed);
    auto version = std::make_shared<const RegistryVersion>(RegistryVersion{path, std::move(*snap), std::move(tree)});
    std::lock_guard lock(mu_);
    latest_ = version;
    return version;
  }

 private:
  std::mutex mu_;
  RegistryVersionPtr latest_;
};

RegistryCache& cache() {
  static RegistryCache c;
  return c;
}

// Serialises this process's writers; registry.lock serialises them with other processes.
std::mutex& writers() {
  static std::mutex m;
  return m;
}

// Loads the store with the writers' lock held, creating the default machine when it is missing.
std::expected<RegistryVersionPtr, RegError> load_locked(const Files& f) {
  auto seen = file_identity(f.store);
  if (!seen) return cache().store(f.store, std::make_shared<const RegTree>(default_registry()));
  return cache().load(f.store, *seen);
}

// The version this thread reads. Trees handed out share a reference count of this thread's own,
// so readers on many threads do not contend for one counter.
struct ThreadView {
  RegistryVersionPtr version;
  std::shared_ptr<const RegTree> tree;
};
thread_local ThreadView t_view;

std::shared_ptr<const RegTree> hand_out(RegistryVersionPtr version) {
  if (t_view.version != version) {
    auto own = std::make_shared<RegistryVersionPtr>(version);
    t_view.tree = std::shared_ptr<const RegTree>(own, version->tree.get());
    t_view.version = std::move(version);
  }
  return t_view.tree;
}

struct WriteLock {
  std::unique_lock<std::mutex> in_process;
  FileLock across_processes;
};

std::expected<WriteLock, RegError> lock_writers(const Files& f) {
  std::unique_lock in_process(writers());
  auto across = FileLock::acquire(f.lock, FileLock::Mode::exclusive);
  if (!across) return std::unexpected(RegError::store_failed);
  return WriteLock{std::move(in_process), std::move(*across)};
}

}  // namespace

std::expected<std::shared_ptr<const RegTree>, RegError> registry_current() {
  if (t_batch) return std::shared_ptr<const RegTree>(std::shared_ptr<void>(), t_batch);
  if (t_view_tree) return t_view_tree;
  const Files& f = files();
  // One stat outside every lock decides whether this thread's version is still the file's.
  auto seen = file_identity(f.store);
  if (seen && t_view.version && t_view.version->path == f.store && t_view.version->snapshot.identity() == *seen)
    return t_view.tree;
  std::expected<RegistryVersionPtr, RegError> now = std::unexpected(RegError::store_failed);
  if (seen) {
    now = cache().load(f.store, *seen);
  } else {
    const WriteLock lock = TRY(lock_writers(f));
    now = load_locked(f);
  }
  return hand_out(TRY(std::move(now)));
}

std::expected<void, RegError> registry_change(const RegEdit& edit) {
  if (t_batch) return edit(*t_batch);
  Files f = files();
  const WriteLock lock = TRY(lock_writers(f));
  const RegistryVersionPtr now = TRY(load_locked(f));
  auto next = std::make_shared<RegTree>(*now->tree);
  TRY(edit(*next));
  auto stored = TRY(cache().store(f.store, std::move(next)));
  if (t_view_tree) t_view_tree = hand_out(std::move(stored));
  return {};
}

std::expected<void, RegError> registry_batch(const std::function<void()>& body) {
  if (t_batch) {
    body();
    return {};
  }
  Files f = files();
  const WriteLock lock = TRY(lock_writers(f));
  const RegistryVersionPtr now = TRY(load_locked(f));
  auto next = std::make_shared<RegTree>(*now->tree);
  struct Reset {
    ~Reset() { t_batch = nullptr; }
  } reset;
  t_batch = next.get();
  body();
  t_batch = nullptr;
  auto stored = TRY(cache().store(f.store, std::move(next)));
  if (t_view_tree) t_view_tree = hand_out(std::move(stored));
  return {};
}

void registry_read_view(const std::function<void()>& body) {
  if (t_view_tree || t_batch) return body();
  auto tree = registry_current();
  if (!tree) return body();  // each read reports the failure itself
  t_view_tree = std::move(*tree);
  struct Reset {
    ~Reset() { t_view_tree.reset(); }
  } reset;
  body();
}

}  // namespace quorvant::platform
