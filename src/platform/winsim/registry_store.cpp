#include "platform/winsim/registry_store.h"

#include <mutex>
#include <optional>
#include <string>

#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/shared_file.h"

namespace quorvant::platform {
namespace {

struct Files {
  std::string store;
  std::string lock;
};

Files files() {
  auto root = machine_root();
  return {(root / "registry.json").string(), (root / "registry.lock").string()};
}

// The thread's open batch, if any.
thread_local RegTree* t_batch = nullptr;

class Cache {
 public:
  // The tree of the file now at `path`, re-read when the file was replaced.
  std::expected<std::shared_ptr<const RegTree>, RegError> load(const std::string& path) {
    std::lock_guard lock(mu_);
    if (path_ == path && snapshot_.is_current(path)) return tree_;
    auto snap = FileSnapshot::read(path);
    if (!snap) return std::unexpected(RegError::store_failed);
    auto tree = registry_from_text(snap->bytes());
    if (!tree) return std::unexpected(RegError::store_failed);
    remember(path, std::move(*snap), std::make_shared<const RegTree>(std::move(*tree)));
    return tree_;
  }

  // Writes `tree` to `path` (the caller holds the writers' lock) and keeps it as the cached tree.
  std::expected<void, RegError> store(const std::string& path, std::shared_ptr<const RegTree> tree) {
    if (!write_file_atomic(path, registry_to_text(*tree)))
      return std::unexpected(RegError::store_failed);
    auto snap = FileSnapshot::read(path);
    if (!snap) return std::unexpected(RegError::store_failed);
    std::lock_guard lock(mu_);
    remember(path, std::move(*snap), std::move(tree));
    return {};
  }

 private:
  void remember(const std::string& path, FileSnapshot snap, std::shared_ptr<const RegTree> tree) {
    path_ = path;
    snapshot_ = std::move(snap);
    tree_ = std::move(tree);
  }

  std::mutex mu_;
  std::string path_;
  FileSnapshot snapshot_;
  std::shared_ptr<const RegTree> tree_;
};

Cache& cache() {
  static Cache c;
  return c;
}

// Serialises this process's writers; registry.lock serialises them with other processes.
std::mutex& writers() {
  static std::mutex m;
  return m;
}

// Loads the store with the writers' lock held, creating the default machine when it is missing.
std::expected<std::shared_ptr<const RegTree>, RegError> load_locked(const Files& f) {
  if (!path_exists(f.store)) {
    auto tree = std::make_shared<const RegTree>(default_registry());
    if (auto ok = cache().store(f.store, tree); !ok) return std::unexpected(ok.error());
    return tree;
  }
  return cache().load(f.store);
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
  Files f = files();
  if (path_exists(f.store)) return cache().load(f.store);
  auto lock = lock_writers(f);
  if (!lock) return std::unexpected(lock.error());
  return load_locked(f);
}

std::expected<void, RegError> registry_change(const RegEdit& edit) {
  if (t_batch) return edit(*t_batch);
  Files f = files();
  auto lock = lock_writers(f);
  if (!lock) return std::unexpected(lock.error());
  auto now = load_locked(f);
  if (!now) return std::unexpected(now.error());
  auto next = std::make_shared<RegTree>(**now);
  if (auto ok = edit(*next); !ok) return ok;
  return cache().store(f.store, std::move(next));
}

std::expected<void, RegError> registry_batch(const std::function<void()>& body) {
  if (t_batch) {
    body();
    return {};
  }
  Files f = files();
  auto lock = lock_writers(f);
  if (!lock) return std::unexpected(lock.error());
  auto now = load_locked(f);
  if (!now) return std::unexpected(now.error());
  auto next = std::make_shared<RegTree>(**now);
  struct Reset {
    ~Reset() { t_batch = nullptr; }
  } reset;
  t_batch = next.get();
  body();
  t_batch = nullptr;
  return cache().store(f.store, std::move(next));
}

}  // namespace quorvant::platform
