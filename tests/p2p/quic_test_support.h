// What the QUIC tests share: endpoints on fresh sockets, a UDP relay that records and can drop
// datagrams, certificates of other shapes, and Debian's ngtcp2 example programs as foreign peers.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "p2p/quic_endpoint.h"
#include "p2p/quic_stream.h"
#include "p2p/quic_tls.h"
#include "platform/process.h"
#include "platform/udp_socket.h"

namespace quorvant::p2p::fixture {

inline const RoomId TEST_ROOM{7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};

// An endpoint on a new shared socket ([::]:0, dual stack); aborts the test program on failure.
QuicEndpointHandle open_endpoint(bool server, const QuicTimings& timings = {});
// The loopback address `ip` with the endpoint's port.
SockAddr endpoint_address(const QuicEndpoint& endpoint, const char* ip = "127.0.0.1");

// Both ends of one stream over loopback: the helper's (it opened the stream and wrote one byte,
// which the host's end has already taken) and the host's, with their connections and endpoints.
struct QuicStreamPair {
  QuicConnHandle helper_conn, host_conn;
  std::unique_ptr<QuicStream> helper, host;
};
QuicStreamPair quic_stream_pair(const QuicTimings& timings = {});

// The helper's end of a new stream to `server` (nothing sent yet), and the host's end as a
// function to call once the helper has written (the host learns of a stream from its first byte).
std::unique_ptr<QuicStream> open_quic_stream(const SockAddr& server, const QuicTimings& timings = {});
std::unique_ptr<QuicStream> accept_quic_stream(const QuicEndpointHandle& server);

// Writes `byte` and reads one byte back within 30 s (a host that echoes); nullopt on failure.
std::optional<std::uint8_t> echo_once(QuicStream& stream, std::uint8_t byte);

// Forwards datagrams between one client (the last source seen on its front port) and `server`,
// recording the first byte of each in both directions. Like a NAT it sends toward the server
// from a port of its own, which it can change mid-session.
class UdpRelay {
 public:
  explicit UdpRelay(const SockAddr& server);
  ~UdpRelay();
  SockAddr address() const { return front_address_; }
  // While on, every datagram is dropped in both directions.
  void drop_all(bool on) { dropping_ = on; }
  // A narrow path: datagrams longer than `bytes` are dropped in both directions (0: none is).
  void drop_longer_than(size_t bytes) { path_limit_ = bytes; }
  // A NAT rebinding: from now on the client's datagrams reach the server from another port, and
  // what the server still sends to the old one is lost. Once only.
  void change_port() { current_back_ = 1; }
  // A lossy path: the next datagram from the server that starts with an Initial packet is lost.
  void lose_next_server_initial() { losing_initial_ = true; }
  // A long path: from now on each datagram arrives `each_way` after the relay got it (0: at once).
  void delay(std::chrono::milliseconds each_way) { delay_ = each_way; }
  // The address the server sees the client at now.
  SockAddr toward_server() const;
  // The size of every datagram sent toward the server so far, dropped or not.
  std::vector<size_t> sizes_to_server() const;
  std::vector<std::uint8_t> first_bytes_to_server() const;
  // The client's address once one has sent something.
  std::optional<SockAddr> client() const;
  std::vector<std::uint8_t> first_bytes_to_client() const;

 private:
  // Passes what `in` receives on: toward the server, or (from back socket `back`) to the client.
  void pump(std::stop_token stop, platform::UdpSocket& in, bool to_server, size_t back = 0);
  // Sends the delayed datagrams when they are due.
  void send_delayed(std::stop_token stop);

  platform::UdpSocket front_;
  std::array<platform::UdpSocket, 2> backs_;
  SockAddr server_, front_address_;
  std::atomic<size_t> current_back_{0};
  std::atomic<bool> dropping_{false};
  std::atomic<size_t> path_limit_{0};
  std::atomic<bool> losing_initial_{false};
  mutable std::mutex lock_;
  std::optional<SockAddr> client_;
  std::vector<std::uint8_t> to_server_, to_client_;
  std::vector<size_t> sizes_to_server_;
  std::atomic<std::chrono::milliseconds> delay_{std::chrono::milliseconds(0)};
  struct Delayed {
    std::chrono::steady_clock::time_point due;
    std::vector<std::uint8_t> bytes;
    platform::UdpSocket* from;
    SockAddr to;
  };
  std::mutex delayed_lock_;
  std::condition_variable_any delayed_added_;
  std::deque<Delayed> delayed_;  // due in order: the delay is the same for each
  std::jthread front_thread_;
  std::array<std::jthread, 2> back_threads_;
  std::jthread delay_thread_;
};

// Credentials with a certificate of another shape: subject and issuer that are not ours, a
// validity that ended in 2002, and (when `other_key`) a key that does not belong to it.
std::shared_ptr<TlsCredentials> odd_credentials(bool other_key);

// A P-256 key and a self-signed certificate as PEM files key.pem and cert.pem in `dir`.
void write_pem_pair(const std::filesystem::path& dir);

// A port no socket uses right now (bound and released).
std::uint16_t free_udp_port();

// Starts gtlsclient or gtlsserver with `args`, its output discarded; killed with the object.
class ForeignPeer {
 public:
  ForeignPeer(const std::string& program, const std::string& args);
  ~ForeignPeer();
  // Its exit code once it ended within `timeout`.
  std::optional<int> wait_for(std::chrono::milliseconds timeout) { return process_.wait_for(timeout); }

 private:
  platform::Process process_;
};

}  // namespace quorvant::p2p::fixture
