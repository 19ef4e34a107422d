#include "remote/deadline_transport.h"

#include <algorithm>

#include "core/try.h"
#include "platform/clock.h"

namespace quorvant::remote {
namespace {
constexpr std::chrono::milliseconds SLICE{200};

}  // namespace

p2p::IoResult<p2p::Timeout> DeadlineTransport::next_slice(p2p::Timeout wanted, platform::MonoTime wanted_end) {
  if (ticket_->evicted()) return std::unexpected(p2p::IoError::of(p2p::IoErrorKind::timed_out, HANDSHAKE_EVICTED_TEXT));
  auto now = platform::monotonic_now();
  auto end = ticket_->deadline();
  if (now >= end) return std::unexpected(p2p::IoError::of(p2p::IoErrorKind::timed_out, HANDSHAKE_DEADLINE_TEXT));
  if (wanted && now >= wanted_end) return p2p::Timeout();  // the caller's own time-out is over
  auto slice = std::min<std::chrono::nanoseconds>(SLICE, end - now);
  if (wanted) slice = std::min<std::chrono::nanoseconds>(slice, wanted_end - now);
  return p2p::Timeout(slice);
}

p2p::IoResult<size_t> DeadlineTransport::read(std::span<std::uint8_t> buffer) {
  if (!ticket_) return inner_->read(buffer);
  auto wanted_end = platform::monotonic_now() + read_timeout_.value_or(std::chrono::nanoseconds::zero());
  for (;;) {
    const p2p::Timeout slice = TRY(next_slice(read_timeout_, wanted_end));
    if (!slice) return std::unexpected(p2p::IoError::of(p2p::IoErrorKind::timed_out, "timed out"));
    TRY(inner_->set_read_timeout(*slice));
    auto n = inner_->read(buffer);
    if (n || n.error().kind != p2p::IoErrorKind::timed_out) return n;
  }
}

p2p::IoResult<bool> DeadlineTransport::wait_readable(p2p::Timeout timeout) {
  if (!ticket_) return inner_->wait_readable(timeout);
  auto wanted_end = platform::monotonic_now() + timeout.value_or(std::chrono::nanoseconds::zero());
  for (;;) {
    const p2p::Timeout slice = TRY(next_slice(timeout, wanted_end));
    if (!slice) return false;
    auto ready = inner_->wait_readable(*slice);
    if (!ready || *ready) return ready;
  }
}

p2p::IoResult<void> DeadlineTransport::set_read_timeout(p2p::Timeout timeout) {
  TRY(p2p::receive_timeout_millis(timeout));
  read_timeout_ = timeout;
  return ticket_ ? p2p::IoResult<void>() : inner_->set_read_timeout(timeout);
}

p2p::IoResult<void> DeadlineTransport::lift() {
  if (!ticket_) return {};
  ticket_->leave();
  ticket_.reset();
  return inner_->set_read_timeout(read_timeout_);
}

}  // namespace quorvant::remote
