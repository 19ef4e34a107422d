/*
 * Answers STUN Binding Requests from one background thread that both receives and sends. Each
 * request is counted, then perhaps turned into a finished response with a time to leave, and the
 * same loop sends whatever has come due. Tests read the counter through an atomic and change the
 * mapped address under a lock, so both can happen while the thread runs.
 */
#include "stun_responder.h"

#include <cstdlib>
#include <vector>

#include "p2p/stun_codec.h"

namespace quorvant::testing {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

std::vector<std::uint8_t> stun_success_response(const std::uint8_t* id, const platform::SockAddr& mapped) {
  // The length 12 covers the single attribute appended below: a 4-byte header and an 8-byte value.
  std::vector<std::uint8_t> out{0x01, 0x01, 0x00, 12, 0x21, 0x12, 0xA4, 0x42};
  out.insert(out.end(), id, id + 12);
  std::uint16_t port = mapped.port ^ 0x2112;
  out.insert(out.end(), {0x00, 0x20, 0x00, 0x08, 0x00, 0x01, static_cast<std::uint8_t>(port >> 8),
                         static_cast<std::uint8_t>(port)});
  const std::uint8_t cookie[4] = {0x21, 0x12, 0xA4, 0x42};
  for (int i = 0; i < 4; ++i) out.push_back(mapped.ip.bytes[i] ^ cookie[i]);
  return out;
}

StunResponder::StunResponder(const platform::SockAddr& address, StunScript script) : script_(script) {
  auto socket = platform::UdpSocket::create(address.ip.family);
  if (!socket || !socket->bind(address)) std::abort();
  socket_ = std::move(*socket);
  // Read back after the bind, so that a request for port 0 yields the port really in use.
  address_ = *socket_.local_address();
  // Started last, since run() uses the socket at once.
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

void StunResponder::set_mapped(const platform::SockAddr& mapped) {
  std::lock_guard held(script_lock_);
  script_.mapped = mapped;
}

StunResponder::~StunResponder() {
  thread_.request_stop();
  // run() must have ended before the members it uses are destroyed. Answers still waiting at that
  // point are dropped.
  thread_.join();
}

void StunResponder::run(std::stop_token stop) {
  struct Due {
    Clock::time_point at;
    std::vector<std::uint8_t> bytes;
    platform::SockAddr to;
  };
  std::vector<Due> due;
  std::vector<std::uint8_t> buffer(1500);
  while (!stop.stop_requested()) {
    // The short wait bounds how long a stop request or a due answer can go unnoticed when no
    // packets arrive, so a delay is kept only to within about 5 ms.
    auto got = socket_.receive_from(buffer, std::chrono::milliseconds(5));
    if (got && got->size >= 20 && buffer[0] == 0x00 && buffer[1] == 0x01) {
      // Counted before the script is consulted, so unanswered requests count too. With answer_from
      // = 3 the first two are counted and get no reply.
      int n = ++requests_;
      std::unique_lock held(script_lock_);
      if (script_.answer_from > 0 && n >= script_.answer_from) {
        platform::SockAddr mapped = script_.mapped.value_or(platform::canonical_address(got->source));
        // The mapped address is fixed here, when the request arrives; a later set_mapped does not
        // alter an answer already queued. The reply goes to the real source whatever address it
        // reports.
        due.push_back({Clock::now() + script_.delay, stun_success_response(&buffer[8], mapped), got->source});
      }
    }
    // Goes through the whole queue, since several answers may be due; erase returns the next
    // element, so nothing is skipped.
    for (auto it = due.begin(); it != due.end();) {
      if (it->at > Clock::now()) {
        ++it;
        continue;
      }
      (void)socket_.send_to(it->bytes, it->to);
      it = due.erase(it);
    }
  }
}

}  // namespace quorvant::testing
