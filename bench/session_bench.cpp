// The encrypted session over loopback TCP: message throughput next to raw TCP, and the rate of
// handshakes (the pairing key's Argon2id step excluded: the pre-shared key is given).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/json.h"
#include "p2p/transport.h"
#include "platform/socket.h"
#include "remote/handshake.h"
#include "remote/session.h"

namespace {

using namespace quorvant;
using namespace std::chrono_literals;

constexpr size_t MESSAGE_BYTES = 1 << 20;

struct Connected {
  std::unique_ptr<p2p::Transport> client, server;
};

Connected connect_loopback(platform::TcpListener& listener) {
  auto client = platform::TcpStream::connect(listener.local_address().value(), 5000ms);
  auto accepted = listener.accept(5000ms);
  if (!client || !accepted) std::abort();
  return {std::make_unique<p2p::TcpTransport>(std::move(*client)),
          std::make_unique<p2p::TcpTransport>(std::move(accepted->first))};
}

// Counts what a receiving thread has taken in, so the sender can wait for each message.
class Received {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
    cv_.notify_one();
  }
  void wait_for(std::int64_t n) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return count_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::int64_t count_ = 0;
};

// 1 MiB messages (one JSON string) from helper to host: chunking, encryption, framing, parsing.
void BM_SessionThroughput(benchmark::State& state) {
  auto listener = platform::TcpListener::bind({"127.0.0.1", 0}).value();
  Connected link = connect_loopback(listener);
  p2p::Key32 psk{};
  std::optional<std::expected<remote::SecureSession, remote::HandshakeError>> host;
  std::thread responder([&] { host.emplace(remote::responder_handshake(std::move(link.server), psk)); });
  auto helper = remote::initiator_handshake(std::move(link.client), psk);
  responder.join();
  if (!helper || !*host) std::abort();

  const Json message(std::string(MESSAGE_BYTES - 2, 'x'));
  Received received;
  std::thread reader([&] {
    for (;;) {
      auto got = remote::recv_message(**host, std::nullopt);
      if (!got || !*got || (*got)->is_null()) break;
      received.add();
    }
  });
  std::int64_t sent = 0;
  for (auto _ : state) {
    if (!remote::send_message(*helper, message)) std::abort();
    received.wait_for(++sent);
  }
  (void)remote::send_message(*helper, Json(nullptr));
  reader.join();
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(MESSAGE_BYTES));
}
BENCHMARK(BM_SessionThroughput)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same bytes over the bare connection: what the session adds is the difference.
void BM_RawTcpThroughput(benchmark::State& state) {
  auto listener = platform::TcpListener::bind({"127.0.0.1", 0}).value();
  Connected link = connect_loopback(listener);
  std::vector<std::uint8_t> out(MESSAGE_BYTES, 'x');
  Received received;
  std::thread reader([&] {
    std::vector<std::uint8_t> in(MESSAGE_BYTES);
    while (link.server->read_exact(in)) received.add();
  });
  std::int64_t sent = 0;
  for (auto _ : state) {
    if (!link.client->write_all(out)) std::abort();
    received.wait_for(++sent);
  }
  link.client->close();
  reader.join();
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(MESSAGE_BYTES));
}
BENCHMARK(BM_RawTcpThroughput)->UseRealTime()->Unit(benchmark::kMillisecond);

// The cipher limit: the same bytes sealed in chunks of the session's size on one context, as the
// sender does, with nothing else (compare with `openssl speed -evp chacha20-poly1305`).
void BM_ChunkSealing(benchmark::State& state) {
  remote::CipherState cipher;
  cipher.initialize_key(remote::NoiseKey{});
  const std::vector<std::uint8_t> message(MESSAGE_BYTES, 'x');
  std::vector<std::uint8_t> sealed(remote::MAX_CHUNK_WRITTEN + 1 + remote::NOISE_TAG_LEN);
  const std::uint8_t flag = 1;
  for (auto _ : state) {
    for (size_t offset = 0; offset < message.size(); offset += remote::MAX_CHUNK_WRITTEN) {
      size_t length = std::min(remote::MAX_CHUNK_WRITTEN, message.size() - offset);
      const core::ByteView parts[] = {core::ByteView(&flag, 1), core::ByteView(message).subspan(offset, length)};
      if (!cipher.encrypt_parts_with_ad({}, parts, std::span(sealed).first(length + 1 + remote::NOISE_TAG_LEN)))
        std::abort();
    }
    benchmark::DoNotOptimize(sealed.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(MESSAGE_BYTES));
}
BENCHMARK(BM_ChunkSealing)->Unit(benchmark::kMillisecond);

// A fresh loopback connection and both roles of the handshake, as one connect costs the host.
void BM_HandshakeOverTcp(benchmark::State& state) {
  auto listener = platform::TcpListener::bind({"127.0.0.1", 0}).value();
  p2p::Key32 psk{};
  for (auto _ : state) {
    Connected link = connect_loopback(listener);
    std::optional<std::expected<remote::SecureSession, remote::HandshakeError>> host;
    std::thread responder([&] { host.emplace(remote::responder_handshake(std::move(link.server), psk)); });
    auto helper = remote::initiator_handshake(std::move(link.client), psk);
    responder.join();
    if (!helper || !*host) std::abort();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandshakeOverTcp)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The handshake's cryptography alone: both roles, both messages, the split.
void BM_HandshakeCrypto(benchmark::State& state) {
  remote::NoiseKey psk{};
  for (auto _ : state) {
    remote::NnPsk0Handshake initiator(remote::NoiseRole::initiator, psk);
    remote::NnPsk0Handshake responder(remote::NoiseRole::responder, psk);
    auto m1 = initiator.write_message(core::as_bytes(remote::PROTOCOL_ID));
    if (!m1 || !responder.read_message(*m1)) std::abort();
    auto m2 = responder.write_message({});
    if (!m2 || !initiator.read_message(*m2)) std::abort();
    benchmark::DoNotOptimize(initiator.split());
    benchmark::DoNotOptimize(responder.split());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandshakeCrypto)->Unit(benchmark::kMicrosecond);

}  // namespace
