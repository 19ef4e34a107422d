// The QUIC configuration both roles share: ngtcp2 callbacks, settings and transport parameters.
#include "p2p/quic_core.h"
#include "platform/random.h"

namespace quorvant::p2p::detail {
namespace {

// Windows and stream limits that ngtcp2 leaves at 0.
// One session stream per connection; a few more so a peer's extra stream is refused by us, not
// by a limit error that would kill the connection.
constexpr std::uint64_t MAX_BIDI_STREAMS = 4;
// 2 MiB per stream keeps a loopback or LAN transfer from stalling on credit while a slow
// reader still bounds what one stream can make us buffer.
constexpr std::uint64_t STREAM_WINDOW = 2 * 1024 * 1024;
// Room for every allowed stream's window at once.
constexpr std::uint64_t CONNECTION_WINDOW = MAX_BIDI_STREAMS * STREAM_WINDOW;

// Set only around ngtcp2_conn_client_new / _server_new, on the thread that holds the core's lock.
thread_local bool drawing_for_new_conn = false;

void random_bytes(std::uint8_t* dest, size_t length, const ngtcp2_rand_ctx*) {
  platform::fill_random({dest, length});
  // ngtcp2 0.12 draws one byte in conn_new and clears the fixed bit of its packets when it is
  // odd; an even byte keeps bit 0x40 on every packet.
  if (drawing_for_new_conn) {
    for (size_t i = 0; i < length; ++i) dest[i] &= 0xFE;
  }
}

int new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, size_t length, void* user_data) {
  auto* conn = static_cast<Conn*>(user_data);
  platform::fill_random({cid->data, length});
  cid->datalen = length;
  platform::fill_random({token, NGTCP2_STATELESS_RESET_TOKENLEN});
  std::string key(reinterpret_cast<const char*>(cid->data), cid->datalen);
  conn->cids.insert(key);
  conn->core.route(key, conn->shared_from_this());
  return 0;
}

int remove_connection_id(ngtcp2_conn*, const ngtcp2_cid* cid, void* user_data) {
  auto* conn = static_cast<Conn*>(user_data);
  std::string key(reinterpret_cast<const char*>(cid->data), cid->datalen);
  conn->cids.erase(key);
  conn->core.unroute(key);
  return 0;
}

int handshake_completed(ngtcp2_conn*, void* user_data) {
  auto* conn = static_cast<Conn*>(user_data);
  if (!alpn_agreed(conn->tls.get())) {
    conn->alpn_refused = true;
    return NGTCP2_ERR_CALLBACK_FAILURE;
  }
  conn->handshake_done();
  return 0;
}

}  // namespace

ngtcp2_callbacks quic_callbacks(bool server) {
  ngtcp2_callbacks callbacks{};
  if (server) {
    callbacks.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  } else {
    callbacks.client_initial = ngtcp2_crypto_client_initial_cb;
    callbacks.recv_retry = ngtcp2_crypto_recv_retry_cb;
  }
  callbacks.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  callbacks.encrypt = ngtcp2_crypto_encrypt_cb;
  callbacks.decrypt = ngtcp2_crypto_decrypt_cb;
  callbacks.hp_mask = ngtcp2_crypto_hp_mask_cb;
  callbacks.update_key = ngtcp2_crypto_update_key_cb;
  callbacks.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  callbacks.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  callbacks.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  callbacks.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  callbacks.rand = random_bytes;
  callbacks.get_new_connection_id = new_connection_id;
  callbacks.remove_connection_id = remove_connection_id;
  callbacks.handshake_completed = handshake_completed;
  add_stream_callbacks(callbacks);
  return callbacks;
}

ngtcp2_settings quic_settings(const QuicTimings&) {
  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = quic_now();
  settings.cc_algo = NGTCP2_CC_ALGO_CUBIC;  // BBR would draw from rand before the greasing byte
  settings.max_tx_udp_payload_size = MAX_UDP_PAYLOAD;  // reached only where a probe of it got through
  settings.handshake_timeout = UINT64_MAX;  // the callers' deadlines govern handshakes
  return settings;
}

ngtcp2_transport_params quic_params(const QuicTimings& timings) {
  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  params.max_idle_timeout = static_cast<ngtcp2_duration>(timings.idle_timeout.count());
  params.initial_max_streams_bidi = MAX_BIDI_STREAMS;
  params.initial_max_streams_uni = 0;  // nothing uses one-way streams
  params.initial_max_stream_data_bidi_local = STREAM_WINDOW;
  params.initial_max_stream_data_bidi_remote = STREAM_WINDOW;
  params.initial_max_stream_data_uni = 0;
  params.initial_max_data = CONNECTION_WINDOW;
  return params;
}

ngtcp2_path quic_path(const platform::SystemAddress& local, const platform::SystemAddress& remote) {
  auto address = [](const platform::SystemAddress& a) {
    return ngtcp2_addr{static_cast<ngtcp2_sockaddr*>(const_cast<void*>(a.data())), a.length};
  };
  return ngtcp2_path{address(local), address(remote), nullptr};
}

int without_bit_greasing(const std::function<int()>& create) {
  drawing_for_new_conn = true;
  int rv = create();
  drawing_for_new_conn = false;
  return rv;
}

}  // namespace quorvant::p2p::detail
