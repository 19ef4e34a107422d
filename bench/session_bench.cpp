// The encrypted session over loopback TCP: message throughput beside its references, which run
// first: `openssl speed -evp chacha20-poly1305` at the session's chunk size (x_cipher), our own
// sealing alone and raw TCP (x_tcp); and the rate of handshakes (the pairing key's Argon2id step
// excluded: the pre-shared key is given).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <string>
#include <string_view>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/command_line.h"
#include "core/json.h"
#include "p2p/transport.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "remote/handshake.h"
#include "remote/session.h"
#include "reference.h"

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
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!remote::send_message(*helper, message)) std::abort();
    received.wait_for(++sent);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  (void)remote::send_message(*helper, Json(nullptr));
  reader.join();
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(MESSAGE_BYTES));
  double rate = static_cast<double>(state.iterations()) * MESSAGE_BYTES / seconds;
  state.counters["MB_per_s"] = rate / 1e6;
  bench::report_ratio(state, "x_cipher", rate, "openssl");
  bench::report_ratio(state, "x_sealing", rate, "sealing");
  bench::report_ratio(state, "x_tcp", rate, "raw tcp");
}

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
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!link.client->write_all(out)) std::abort();
    received.wait_for(++sent);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  link.client->close();
  reader.join();
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(MESSAGE_BYTES));
  bench::remember("raw tcp", static_cast<double>(state.iterations()) * MESSAGE_BYTES / seconds);
}

// The cipher limit: the same bytes sealed in chunks of the session's size on one context, as the
// sender does, with nothing else (compare with `openssl speed -evp chacha20-poly1305`).
void BM_ChunkSealing(benchmark::State& state) {
  remote::CipherState cipher;
  cipher.initialize_key(remote::NoiseKey{});
  const std::vector<std::uint8_t> message(MESSAGE_BYTES, 'x');
  std::vector<std::uint8_t> sealed(remote::MAX_CHUNK_WRITTEN + 1 + remote::NOISE_TAG_LEN);
  const std::uint8_t flag = 1;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (size_t offset = 0; offset < message.size(); offset += remote::MAX_CHUNK_WRITTEN) {
      size_t length = std::min(remote::MAX_CHUNK_WRITTEN, message.size() - offset);
      const core::ByteView parts[] = {core::ByteView(&flag, 1), core::ByteView(message).subspan(offset, length)};
      if (!cipher.encrypt_parts_with_ad({}, parts, std::span(sealed).first(length + 1 + remote::NOISE_TAG_LEN)))
        std::abort();
    }
    benchmark::DoNotOptimize(sealed.data());
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(MESSAGE_BYTES));
  double rate = static_cast<double>(state.iterations()) * MESSAGE_BYTES / seconds;
  bench::remember("sealing", rate);
  bench::report_ratio(state, "x_cipher", rate, "openssl");
}

// The cipher's reference: `openssl speed` of ChaCha20-Poly1305 at the size of a sealed chunk's
// plaintext (flag and 60,000 bytes), in bytes per second from its last line.
void BM_OpensslChaCha20Poly1305(benchmark::State& state) {
  const std::string size = std::to_string(remote::MAX_CHUNK_WRITTEN + 1);
  const std::vector<std::string> argv = {OPENSSL, "speed", "-evp", "chacha20-poly1305", "-seconds", "2", "-bytes", size};
  auto line = core::build_command_line(argv);
  platform::ChildCommand command{OPENSSL, line.value_or(""), {}};
  for (auto _ : state) {
    auto run = platform::run_captured(command);
    if (!run || run->exit_code != 0) return state.SkipWithError("openssl speed failed");
    // The last line, "ChaCha20-Poly1305  123456.78k": thousands of bytes per second.
    std::string_view out = run->out;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.remove_suffix(1);
    double thousands = std::strtod(std::string(out.substr(out.find_last_of(' ') + 1)).c_str(), nullptr);
    if (thousands <= 0) return state.SkipWithError(("openssl printed: " + run->out).c_str());
    state.counters["MB_per_s"] = thousands * 1000 / 1e6;
    bench::remember("openssl", thousands * 1000);
  }
}

// The references first: the session's figures are set beside them.
BENCHMARK(BM_OpensslChaCha20Poly1305)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChunkSealing)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawTcpThroughput)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionThroughput)->UseRealTime()->Unit(benchmark::kMillisecond);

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
