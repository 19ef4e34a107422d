// TCP sockets in blocking mode: a connected stream and a listener. Addresses are numeric text;
// an IPv4-mapped IPv6 address is reported as the IPv4 address.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "platform/io_error.h"
#include "platform/ip_address.h"  // the binary form the UDP sockets use
#include "platform/unique_fd.h"

namespace quorvant::platform {

struct SocketAddress {
  std::string ip;  // "192.168.1.5", "::1"
  std::uint16_t port = 0;

  // "ip:port", with the IPv6 address in brackets.
  std::string to_string() const;
  bool operator==(const SocketAddress&) const = default;
};

// A connected TCP socket. Moving transfers the handle; the destructor closes it.
class TcpStream {
 public:
  TcpStream() = default;
  explicit TcpStream(UniqueFd handle) : handle_(std::move(handle)) {}

  // Connects within `timeout` (none: the system's own limit); the stream is blocking afterwards.
  static IoResult<TcpStream> connect(const SocketAddress& address, std::optional<std::chrono::milliseconds> timeout);
  // The same for a binary address; an IPv6 link-local one keeps its scope (the interface).
  static IoResult<TcpStream> connect(const SockAddr& address, std::optional<std::chrono::milliseconds> timeout);

  bool is_open() const { return static_cast<bool>(handle_); }
  // Blocking receive; 0 means the peer closed. Past the receive time-out: `timed_out`.
  IoResult<size_t> receive(std::span<std::uint8_t> buffer);
  // Like receive, but the bytes stay in the socket.
  IoResult<size_t> peek(std::span<std::uint8_t> buffer);
  // Blocking send of some of `bytes`; returns how many were taken.
  IoResult<size_t> send(std::span<const std::uint8_t> bytes);
  // The receive time-out in milliseconds; 0 means none (wait without limit).
  IoResult<void> set_receive_timeout(std::uint32_t milliseconds);
  // Ends both directions; the handle stays open until close.
  IoResult<void> shutdown_both();
  IoResult<SocketAddress> peer_address() const;
  IoResult<SocketAddress> local_address() const;
  void close() { handle_.reset(); }
  // Closes abortively: the peer's next read or write fails with connection_reset, never an
  // orderly end, whatever it had sent. Only from the thread that uses the stream.
  void reset();

 private:
  UniqueFd handle_;
};

// A listening TCP socket.
class TcpListener {
 public:
  TcpListener() = default;

  // Binds `address` (port 0: one the system chooses) and listens.
  static IoResult<TcpListener> bind(const SocketAddress& address);

  IoResult<SocketAddress> local_address() const;
  // The next connection and its peer's address; with a time-out, `timed_out` when none came.
  IoResult<std::pair<TcpStream, SocketAddress>> accept(std::optional<std::chrono::milliseconds> timeout);
  void close() { handle_.reset(); }

 private:
  explicit TcpListener(UniqueFd handle) : handle_(std::move(handle)) {}
  UniqueFd handle_;
};

}  // namespace quorvant::platform
