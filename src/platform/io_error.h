// Errors of byte-stream I/O: a kind the callers branch on, and the text they show or log.
#pragma once

#include <expected>
#include <string>

namespace quorvant::platform {

enum class IoErrorKind {
  timed_out,         // nothing arrived within the receive time-out
  unexpected_eof,    // the stream ended before the expected bytes
  connection_reset,  // the peer or the network broke the connection
  interrupted,       // a signal interrupted the call; retrying is correct
  shut_down,         // the socket was shut down on this side
  write_zero,        // a write accepted nothing
  invalid_data,      // the bytes broke the protocol spoken over the stream
  invalid_input,     // the caller passed a value the call refuses
  would_block,       // a non-blocking socket has nothing to give or no room now
  connection_refused,  // an earlier datagram was answered "port unreachable"
  system,            // any other operating-system failure
};

struct IoError {
  IoErrorKind kind;
  std::string message;
  int system_code = 0;  // the OS error number for errors that came from the system, else 0

  static IoError from_system(int code);  // kind from the code, text "<system text> (os error N)"
  static IoError of(IoErrorKind kind, std::string message) { return {kind, std::move(message), 0}; }
};

template <class T>
using IoResult = std::expected<T, IoError>;

}  // namespace quorvant::platform
