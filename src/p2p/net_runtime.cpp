#include "p2p/net_runtime.h"

#include <cstdio>
#include <latch>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>

#include "platform/thread.h"

namespace quorvant::p2p {
namespace {

constexpr int WORKERS = 2;
constexpr const char* WORKER_NAME = "quorvant-net";

thread_local bool is_worker = false;

class NetRuntime {
 public:
  // Returns once every worker runs under its name, so whoever sees the runtime sees its workers.
  NetRuntime() : work_(boost::asio::make_work_guard(context_)) {
    std::latch named(WORKERS);
    for (int i = 0; i < WORKERS; ++i) {
      workers_.emplace_back([this, &named] {
        platform::name_current_thread(WORKER_NAME);
        is_worker = true;
        named.count_down();
        context_.run();
      });
    }
    named.wait();
  }

  boost::asio::io_context& context() { return context_; }

 private:
  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> workers_;
};

NetRuntime* build_runtime() {
  try {
    return new NetRuntime();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvant: the network runtime could not be built: %s\n", e.what());
    std::abort();
  }
}

}  // namespace

// Never destroyed: tasks still running at exit end with the process.
boost::asio::io_context& p2p_runtime() {
  static NetRuntime* runtime = build_runtime();
  return runtime->context();
}

bool on_p2p_runtime_worker() { return is_worker; }

namespace detail {
void blocked_on_worker() {
  std::fprintf(stderr, "quorvant: a network runtime worker waited for the runtime\n");
  std::abort();
}
}  // namespace detail

}  // namespace quorvant::p2p
