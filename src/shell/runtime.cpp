#include "shell/runtime_asio.h"

#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>

#include "shell/blocking_pool.h"

namespace quorvant::shell {
namespace {

// Tasks only await; whatever blocks goes to the pool, so two task threads are plenty.
constexpr int TASK_THREADS = 2;

class Runtime {
 public:
  Runtime() : work_(boost::asio::make_work_guard(context_)), pool_(BlockingPool::Options{}) {
    for (int i = 0; i < TASK_THREADS; ++i) threads_.emplace_back([this] { context_.run(); });
  }

  boost::asio::io_context& context() { return context_; }
  BlockingPool& pool() { return pool_; }

 private:
  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  BlockingPool pool_;
  std::vector<std::thread> threads_;
};

// Created on first use and never destroyed: tasks still running at exit end with the process.
Runtime& runtime() {
  static Runtime* instance = new Runtime();
  return *instance;
}

}  // namespace

boost::asio::io_context& runtime_context() { return runtime().context(); }

void spawn_blocking(std::move_only_function<void()> job) { runtime().pool().submit(std::move(job)); }

}  // namespace quorvant::shell
