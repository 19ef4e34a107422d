/*
 * Splits a long read or wait into slices of at most 200 ms and lets next_slice decide between them
 * whether to go on, give up or fail. With neither a ticket nor a watched condition, calls go
 * straight to the inner transport. Writes run whole; the writing thread publishes their start in
 * write_began_, which the watch job polls from its own thread.
 */
#include "remote/deadline_transport.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "core/try.h"
#include "platform/clock.h"

namespace quorvant::remote {
namespace {
constexpr std::chrono::milliseconds SLICE{200};
// How often the watch job looks, and how long a write must have been under way to count as
// blocked: far longer than a write the peer takes at once (the bye after the owner's word).
constexpr std::chrono::milliseconds WATCH_POLL{100};

std::unexpected<p2p::IoError> fail(p2p::IoErrorKind kind, const char* text) {
  return std::unexpected(p2p::IoError::of(kind, text));
}

}  // namespace

// The job uses ended_, inner_ and write_began_, so it must have finished before the members are
// destroyed.
DeadlineTransport::~DeadlineTransport() {
  if (!watch_job_) return;
  shell::request_background_stop(*watch_job_);
  shell::wait_background(*watch_job_);
}

void DeadlineTransport::watch(std::function<bool()> ended) {
  // Set before the job starts, because the job calls ended_ without a lock.
  ended_ = std::move(ended);
  try {
    watch_job_ = shell::start_background("host-session-watch", [this](std::stop_token stop) { cut_blocked_write(stop); });
  } catch (const std::system_error&) {
    // No thread: reads still end on the owner's word; a write ends as the peer lets it.
  }
}

void DeadlineTransport::cut_blocked_write(std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any stopped;
  std::optional<platform::MonoTime> said;
  std::unique_lock held(mutex);
  for (;;) {
    stopped.wait_for(held, stop, WATCH_POLL, [] { return false; });  // wakes early only for a stop
    if (stop.stop_requested()) return;
    auto now = platform::monotonic_now();
    // The first sighting is kept. The job has its own copy because grace_end_ belongs to the
    // reading thread and has no lock.
    if (!said && ended_()) said = now;
    if (!said || now < *said + OWNER_END_GRACE) continue;
    // With no write under way write_began_ is max, the difference is negative and the job keeps
    // watching. A write begun at 0 ms, with the owner's word seen at 300 ms, is cut at the first
    // poll from 800 ms on.
    if (now - write_began_.load() >= WATCH_POLL) {
      inner_->close();  // the blocked write fails now; the session thread ends the session
      return;
    }
  }
}

p2p::IoResult<size_t> DeadlineTransport::write(std::span<const std::uint8_t> bytes) {
  if (!watch_job_) return inner_->write(bytes);
  write_began_.store(platform::monotonic_now());
  auto n = inner_->write(bytes);
  write_began_.store(platform::MonoTime::max());
  return n;
}

std::optional<platform::MonoTime> DeadlineTransport::owner_end(platform::MonoTime now) {
  if (!grace_end_ && ended_ && ended_()) grace_end_ = now + OWNER_END_GRACE;
  return grace_end_;
}

p2p::IoResult<p2p::Timeout> DeadlineTransport::next_slice(p2p::Timeout wanted, platform::MonoTime wanted_end) {
  auto now = platform::monotonic_now();
  auto end = now + SLICE;
  if (ticket_) {
    if (ticket_->evicted()) return fail(p2p::IoErrorKind::timed_out, HANDSHAKE_EVICTED_TEXT);
    if (now >= ticket_->deadline()) return fail(p2p::IoErrorKind::timed_out, HANDSHAKE_DEADLINE_TEXT);
    end = std::min(end, ticket_->deadline());
  }
  if (auto grace_end = owner_end(now)) {
    if (now >= *grace_end) return fail(p2p::IoErrorKind::shut_down, OWNER_ENDED_TEXT);
    end = std::min(end, *grace_end);
  }
  // Comes last, so an ended handshake or session is reported as an error even when the caller's
  // time-out has run out too.
  if (wanted) {
    if (now >= wanted_end) return p2p::Timeout();  // the caller's own time-out is over
    end = std::min(end, wanted_end);
  }
  // Each end was found to lie after now, so the slice is positive: with 50 ms of the caller's
  // time-out left it is at most 50 ms, not 200.
  return p2p::Timeout(end - now);
}

p2p::IoResult<size_t> DeadlineTransport::read(std::span<std::uint8_t> buffer) {
  if (!sliced()) return inner_->read(buffer);
  // Without a time-out this is simply now, which next_slice ignores.
  auto wanted_end = platform::monotonic_now() + read_timeout_.value_or(std::chrono::nanoseconds::zero());
  for (;;) {
    const p2p::Timeout slice = TRY(next_slice(read_timeout_, wanted_end));
    if (!slice) return fail(p2p::IoErrorKind::timed_out, "timed out");
    TRY(inner_->set_read_timeout(*slice));
    auto n = inner_->read(buffer);
    // Only a slice running out loops; data, a zero-byte read and other errors go to the caller.
    if (n || n.error().kind != p2p::IoErrorKind::timed_out) return n;
  }
}

p2p::IoResult<bool> DeadlineTransport::wait_readable(p2p::Timeout timeout) {
  if (!sliced()) return inner_->wait_readable(timeout);
  auto wanted_end = platform::monotonic_now() + timeout.value_or(std::chrono::nanoseconds::zero());
  for (;;) {
    const p2p::Timeout slice = TRY(next_slice(timeout, wanted_end));
    if (!slice) return false;
    auto ready = inner_->wait_readable(*slice);
    if (!ready || *ready) return ready;
  }
}

p2p::IoResult<void> DeadlineTransport::set_read_timeout(p2p::Timeout timeout) {
  // Checked even while sliced, so a refused value leaves the stored time-out as it was.
  TRY(p2p::receive_timeout_millis(timeout));
  read_timeout_ = timeout;
  return sliced() ? p2p::IoResult<void>() : inner_->set_read_timeout(timeout);
}

p2p::IoResult<void> DeadlineTransport::lift() {
  if (!ticket_) return {};
  ticket_->leave();
  ticket_.reset();
  // While watched, the next read sets its own slice. Otherwise the inner transport may still hold
  // the last slice's time-out, so the stored one is put back.
  return sliced() ? p2p::IoResult<void>() : inner_->set_read_timeout(read_timeout_);
}

}  // namespace quorvant::remote
