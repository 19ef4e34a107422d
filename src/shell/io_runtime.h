// An io_context run by a fixed set of named worker threads, for the program's two runtimes (the
// shell's tasks and the peer transport's). Built once by its owner and never destroyed: tasks
// still running at exit end with the process.
#pragma once

#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace quorvant::shell {

class IoRuntime {
 public:
  // Starts `workers` threads named `name` and returns once every one runs under its name, so
  // whoever sees the runtime sees its workers. A runtime that cannot be built ends the process
  // with a message naming `name`: callers reach it from static initialisers, where nothing could
  // catch an exception.
  static IoRuntime* start(int workers, const std::string& name);

  boost::asio::io_context& context() { return context_; }
  // The runtime whose worker the calling thread is; nullptr on any other thread.
  static const IoRuntime* current();

 private:
  IoRuntime(int workers, const std::string& name);

  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> workers_;
};

}  // namespace quorvant::shell
