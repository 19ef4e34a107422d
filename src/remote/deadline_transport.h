// A transport whose reads end at a handshake's deadline or once its place at the handshake gate
// was given away, whatever each read's own time-out says; and, once watched, when the owner ends
// the session. Reads wait in short slices, so an evicted handshake or an owner's word is seen
// within one slice, whatever the peer is sending. A write cannot be sliced (a QUIC write's bytes
// stay queued past its time-out), so once watched a job of its own cuts a write that the owner's
// word finds blocked: a peer that stops reading holds the session no longer than a reading one.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "p2p/transport.h"
#include "platform/clock.h"
#include "remote/handshake_gate.h"
#include "shell/background.h"

namespace quorvant::remote {

inline constexpr const char* HANDSHAKE_DEADLINE_TEXT = "время рукопожатия вышло";
inline constexpr const char* HANDSHAKE_EVICTED_TEXT = "место уступлено другому подключению";
inline constexpr const char* OWNER_ENDED_TEXT = "сеанс завершён владельцем";
// What the peer had already sent when the owner's word came is still read for this long, so a
// message it completed then is seen (and refused) rather than lost.
inline constexpr std::chrono::milliseconds OWNER_END_GRACE{500};

class DeadlineTransport final : public p2p::Transport {
 public:
  DeadlineTransport(std::unique_ptr<p2p::Transport> inner, std::shared_ptr<HandshakeTicket> ticket)
      : inner_(std::move(inner)), ticket_(std::move(ticket)) {}
  // Ends the watch job first.
  ~DeadlineTransport() override;
  DeadlineTransport(const DeadlineTransport&) = delete;
  DeadlineTransport& operator=(const DeadlineTransport&) = delete;

  // timed_out with HANDSHAKE_DEADLINE_TEXT or HANDSHAKE_EVICTED_TEXT once the handshake's time
  // is up; shut_down with OWNER_ENDED_TEXT once the watched condition has held for
  // OWNER_END_GRACE; otherwise the inner transport's read within the stored time-out.
  p2p::IoResult<size_t> read(std::span<std::uint8_t> buffer) override;
  // The inner transport's write; once watched, one that is still blocked OWNER_END_GRACE after the
  // watched condition first held fails, its transport closed under it.
  p2p::IoResult<size_t> write(std::span<const std::uint8_t> bytes) override;
  p2p::IoResult<void> flush() override { return inner_->flush(); }
  // As read: bounded by the deadline and the watched condition as well as by `timeout`.
  p2p::IoResult<bool> wait_readable(p2p::Timeout timeout) override;
  p2p::IoResult<void> set_read_timeout(p2p::Timeout timeout) override;
  void close() override { inner_->close(); }
  void reset() override { inner_->reset(); }

  // Ends the deadline: frees the gate's place and restores the stored read time-out.
  p2p::IoResult<void> lift();
  // From now on reads end once `ended` holds (asked once per slice, from the reading thread), and
  // writes as write says (a job named "host-session-watch" asks it too, from its own thread, until
  // the transport goes). Once, from the thread that uses the transport.
  void watch(std::function<bool()> ended);

 private:
  bool sliced() const { return ticket_ || ended_; }
  // The inner time-out for the next slice; an error once the time is up.
  p2p::IoResult<p2p::Timeout> next_slice(p2p::Timeout wanted, platform::MonoTime wanted_end);
  // The end of the grace once the watched condition holds.
  std::optional<platform::MonoTime> owner_end(platform::MonoTime now);
  // The watch job: closes the inner transport under a write blocked past the owner's word.
  void cut_blocked_write(std::stop_token stop);

  std::unique_ptr<p2p::Transport> inner_;
  std::shared_ptr<HandshakeTicket> ticket_;  // null once lifted
  std::function<bool()> ended_;              // empty until watched
  std::optional<platform::MonoTime> grace_end_;
  p2p::Timeout read_timeout_;
  std::atomic<platform::MonoTime> write_began_{platform::MonoTime::max()};  // max: no write under way
  std::optional<shell::JobId> watch_job_;
};

}  // namespace quorvant::remote
