// A transport whose reads end at a handshake's deadline or once its place at the handshake gate
// was given away, whatever each read's own time-out says. Reads wait in short slices, so an
// evicted handshake ends within one slice. After `lift` it passes everything straight through.
#pragma once

#include <memory>

#include "p2p/transport.h"
#include "platform/clock.h"
#include "remote/handshake_gate.h"

namespace quorvant::remote {

inline constexpr const char* HANDSHAKE_DEADLINE_TEXT = "время рукопожатия вышло";
inline constexpr const char* HANDSHAKE_EVICTED_TEXT = "место уступлено другому подключению";

class DeadlineTransport final : public p2p::Transport {
 public:
  DeadlineTransport(std::unique_ptr<p2p::Transport> inner, std::shared_ptr<HandshakeTicket> ticket)
      : inner_(std::move(inner)), ticket_(std::move(ticket)) {}

  // timed_out with HANDSHAKE_DEADLINE_TEXT or HANDSHAKE_EVICTED_TEXT once the handshake's time
  // is up; otherwise the inner transport's read within the stored time-out.
  p2p::IoResult<size_t> read(std::span<std::uint8_t> buffer) override;
  p2p::IoResult<size_t> write(std::span<const std::uint8_t> bytes) override { return inner_->write(bytes); }
  p2p::IoResult<void> flush() override { return inner_->flush(); }
  // As read: bounded by the deadline as well as by `timeout`.
  p2p::IoResult<bool> wait_readable(p2p::Timeout timeout) override;
  p2p::IoResult<void> set_read_timeout(p2p::Timeout timeout) override;
  void close() override { inner_->close(); }

  // Ends the deadline: frees the gate's place and restores the stored read time-out.
  p2p::IoResult<void> lift();

 private:
  // The inner time-out for the next slice; an error once the time is up.
  p2p::IoResult<p2p::Timeout> next_slice(p2p::Timeout wanted, platform::MonoTime wanted_end);

  std::unique_ptr<p2p::Transport> inner_;
  std::shared_ptr<HandshakeTicket> ticket_;  // null once lifted
  p2p::Timeout read_timeout_;
};

}  // namespace quorvant::remote
