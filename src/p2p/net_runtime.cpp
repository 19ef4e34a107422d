/*
 * Keeps one lazily started runtime for the peer transport and ends the process when one of its
 * workers would wait for it.
 */
#include "p2p/net_runtime.h"

#include <cstdio>
#include <cstdlib>

#include "shell/io_runtime.h"

namespace quorvant::p2p {
namespace {

constexpr int WORKERS = 2;

shell::IoRuntime& runtime() {
  static shell::IoRuntime* instance = shell::IoRuntime::start(WORKERS, "quorvant-net");
  return *instance;
}

}  // namespace

boost::asio::io_context& p2p_runtime() { return runtime().context(); }

bool on_p2p_runtime_worker() {
  const shell::IoRuntime* mine = shell::IoRuntime::current();
  // A null `mine` answers first, without starting the runtime.
  return mine != nullptr && mine == &runtime();
}

namespace detail {
void blocked_on_worker() {
  std::fprintf(stderr, "quorvant: a network runtime worker waited for the runtime\n");
  std::abort();
}
}  // namespace detail

}  // namespace quorvant::p2p
