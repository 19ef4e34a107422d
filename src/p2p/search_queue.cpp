#include "p2p/search_queue.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/clock.h"

namespace quorvant::p2p {

namespace asio = boost::asio;

SearchSender::SearchSender(std::shared_ptr<detail::SearchQueueState> state) : state_(std::move(state)) {
  std::lock_guard held(state_->lock);
  ++state_->senders;
}

SearchSender::SearchSender(const SearchSender& other) : SearchSender(other.state_) {}

SearchSender::SearchSender(SearchSender&& other) noexcept : state_(std::move(other.state_)) {}

SearchSender::~SearchSender() {
  if (!state_) return;
  std::function<void()> waker;
  {
    std::lock_guard held(state_->lock);
    if (--state_->senders == 0) waker = state_->waker;
  }
  if (waker) waker();  // the receiver learns that the queue has ended
}

bool SearchSender::send(SearchEvent event) const {
  std::function<void()> waker;
  {
    std::lock_guard held(state_->lock);
    if (!state_->receiver_alive) return false;  // `event` goes when this returns, outside the lock
    state_->events.push_back(std::move(event));
    waker = state_->waker;
  }
  if (waker) waker();
  return true;
}

// The timer the waiting coroutine sleeps on; a send cancels it through the strand.
struct SearchReceiver::Waiter {
  explicit Waiter(const asio::any_io_executor& executor) : timer(executor) {}
  asio::steady_timer timer;
};

SearchReceiver::SearchReceiver() : state_(std::make_shared<detail::SearchQueueState>()) {}

SearchReceiver::~SearchReceiver() {
  if (!state_) return;
  std::deque<SearchEvent> dropped;  // connections in it are closed once released, outside the lock
  std::lock_guard held(state_->lock);
  state_->receiver_alive = false;
  state_->waker = nullptr;
  dropped.swap(state_->events);
}

std::optional<SearchEvent> SearchReceiver::pop(bool& closed) {
  std::lock_guard held(state_->lock);
  if (!state_->events.empty()) {
    SearchEvent event = std::move(state_->events.front());
    state_->events.pop_front();
    return event;
  }
  closed = state_->senders == 0;
  return std::nullopt;
}

asio::awaitable<SearchNext> SearchReceiver::receive(std::chrono::nanoseconds limit,
                                                    const std::function<bool(std::chrono::nanoseconds)>& idle) {
  if (!waiter_) {
    waiter_ = std::make_shared<Waiter>(co_await asio::this_coro::executor);
    std::weak_ptr<Waiter> weak = waiter_;
    std::lock_guard held(state_->lock);
    state_->waker = [weak] {
      if (auto waiter = weak.lock()) asio::post(waiter->timer.get_executor(), [waiter] { waiter->timer.cancel(); });
    };
  }
  auto deadline = platform::monotonic_now() + limit;
  for (bool first = true;; first = false) {
    bool closed = false;
    if (auto event = pop(closed)) co_return SearchNext{SearchWait::event, std::move(event)};
    if (closed) co_return SearchNext{SearchWait::closed, std::nullopt};
    if (first && idle && idle(limit)) co_return SearchNext{SearchWait::timed_out, std::nullopt};
    if (!first && platform::monotonic_now() >= deadline) co_return SearchNext{SearchWait::timed_out, std::nullopt};
    // The queue was looked at in this same turn of the strand, so a send after that look posts
    // its cancel behind this wait and wakes it.
    waiter_->timer.expires_at(deadline);
    boost::system::error_code ignored;
    auto waiting = waiter_->timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    co_await std::move(waiting);
  }
}

}  // namespace quorvant::p2p
