#include "support/tcp_pair.h"

#include <chrono>
#include <cstdlib>

namespace quorvant::testing {

TcpPair tcp_pair() {
  using namespace std::chrono_literals;
  auto listener = platform::TcpListener::bind({"127.0.0.1", 0});
  if (!listener) std::abort();
  auto client = platform::TcpStream::connect(listener->local_address().value(), 5000ms);
  if (!client) std::abort();
  auto accepted = listener->accept(5000ms);
  if (!accepted) std::abort();
  return {std::move(*client), std::move(accepted->first)};
}

}  // namespace quorvant::testing
