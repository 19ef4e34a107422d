/*
 * Runs real QUIC endpoints over loopback UDP and hands tests both ends of a stream, with a relay
 * to put between them when the path has to misbehave. A pair is made by opening on the helper,
 * writing one byte and then accepting on the host. Inside the relay, separate threads read the
 * front socket and the back sockets; they share the recordings and the client's address under
 * lock_, while the drop, limit and delay switches are atomics read for each datagram. Delayed
 * datagrams go through a queue to one more thread. Failed socket or certificate setup aborts,
 * while a failed stream records a test failure and yields null.
 */
#include "quic_test_support.h"

#include <cstdlib>
#include <fstream>

#include <gnutls/x509.h>
#include <gtest/gtest.h>

namespace quorvant::p2p::fixture {
namespace {

using namespace std::chrono_literals;
using platform::IpAddress;
using platform::IpFamily;
using platform::UdpSocket;

// GnuTLS reports errors as negative codes. Aborting spares the callers an error path: after a
// failed init they would go on with an unset handle.
void check(int rc) {
  if (rc < 0) {
    ADD_FAILURE() << "GnuTLS: " << gnutls_strerror(rc);
    std::abort();
  }
}

// The program starts GnuTLS with its first credentials; keys made here may come first.
gnutls_x509_privkey_t new_key() {
  // The static makes the init run once, even if threads arrive together; its result is still
  // checked on every call.
  static const int started = gnutls_global_init();
  check(started);
  gnutls_x509_privkey_t key;
  check(gnutls_x509_privkey_init(&key));
  check(gnutls_x509_privkey_generate2(key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0,
                                      nullptr, 0));
  return key;
}

// The certificate comes back unsigned. The caller signs it last, because the signature covers the
// fields set here, and must deinit it.
gnutls_x509_crt_t new_cert(const char* dn, gnutls_x509_privkey_t key, time_t from, time_t until) {
  gnutls_x509_crt_t crt;
  check(gnutls_x509_crt_init(&crt));
  check(gnutls_x509_crt_set_version(crt, 3));
  unsigned char serial[] = {1, 2, 3};
  check(gnutls_x509_crt_set_serial(crt, serial, sizeof serial));
  check(gnutls_x509_crt_set_dn(crt, dn, nullptr));
  check(gnutls_x509_crt_set_activation_time(crt, from));
  check(gnutls_x509_crt_set_expiration_time(crt, until));
  check(gnutls_x509_crt_set_key(crt, key));
  return crt;
}

// Non-blocking: a "port unreachable" report wakes the wait without a datagram behind it.
UdpSocket loopback_socket() {
  auto socket = UdpSocket::create(IpFamily::v4);
  if (!socket || !socket->bind({*IpAddress::parse("127.0.0.1"), 0}) || !socket->set_nonblocking(true)) std::abort();
  return std::move(*socket);
}

}  // namespace

QuicEndpointHandle open_endpoint(bool server, const QuicTimings& timings) {
  auto opened = open_p2p_socket(0, false, TEST_ROOM);
  if (!opened) {
    ADD_FAILURE() << opened.error().message;
    std::abort();
  }
  // Only the socket half of the pair is used. The probe receiver is dropped on return, which does
  // not stop the socket.
  auto endpoint = quic_endpoint_setup(opened->first, server, timings);
  if (!endpoint) {
    ADD_FAILURE() << endpoint.error();
    std::abort();
  }
  return *endpoint;
}

SockAddr endpoint_address(const QuicEndpoint& endpoint, const char* ip) {
  // Only the port comes from the endpoint: its socket is bound to the wildcard address, which is
  // no destination to connect to.
  return {*IpAddress::parse(ip), endpoint.local_address().port};
}

std::unique_ptr<QuicStream> open_quic_stream(const SockAddr& server, const QuicTimings& timings) {
  auto client = open_endpoint(false, timings);
  auto conn = client->connect(server, 20s);
  if (!conn) {
    ADD_FAILURE() << conn.error();
    return nullptr;
  }
  auto id = (*conn)->open_stream(20s);
  if (!id) {
    ADD_FAILURE() << id.error();
    return nullptr;
  }
  // The endpoint is a local of this function, so its handle travels with the stream.
  return std::make_unique<QuicStream>(client, *conn, *id);
}

std::unique_ptr<QuicStream> accept_quic_stream(const QuicEndpointHandle& server) {
  auto conn = server->next_incoming(20s);
  // The stream can only be awaited on a finished handshake. Each of the three waits has its own 20
  // s.
  if (!conn || !(*conn)->wait_handshake(20s)) {
    ADD_FAILURE() << "no incoming connection";
    return nullptr;
  }
  auto id = (*conn)->accept_stream(20s);
  if (!id) {
    ADD_FAILURE() << id.error();
    return nullptr;
  }
  return std::make_unique<QuicStream>(server, *conn, *id);
}

QuicStreamPair quic_stream_pair(const QuicTimings& timings) {
  auto server = open_endpoint(true, timings);
  QuicStreamPair pair;
  pair.helper = open_quic_stream(endpoint_address(*server), timings);
  if (!pair.helper) return pair;
  std::uint8_t hello = 'h';
  // This byte has to leave before the accept below, or the host would wait its full 20 s for a
  // stream it has not heard of.
  if (!pair.helper->write_all({&hello, 1})) ADD_FAILURE() << "hello not sent";
  pair.host = accept_quic_stream(server);
  if (!pair.host || !pair.host->read_exact({&hello, 1})) ADD_FAILURE() << "hello not received";
  pair.helper_conn = pair.helper->connection();
  pair.host_conn = pair.host->connection();
  return pair;
}

// All sockets are bound before a thread starts, and both back sockets are read from the beginning,
// so a port change only has to switch an index.
UdpRelay::UdpRelay(const SockAddr& server) : front_(loopback_socket()), server_(server) {
  backs_[0] = loopback_socket();
  backs_[1] = loopback_socket();
  front_address_ = *front_.local_address();
  front_thread_ = std::jthread([this](std::stop_token stop) { pump(stop, front_, true); });
  for (size_t i = 0; i < backs_.size(); ++i) {
    back_threads_[i] = std::jthread([this, i](std::stop_token stop) { pump(stop, backs_[i], false, i); });
  }
  delay_thread_ = std::jthread([this](std::stop_token stop) { send_delayed(stop); });
}

UdpRelay::~UdpRelay() {
  // Every thread is asked to stop before the first join, so their 50 ms receive waits run out
  // together. The joins happen in the members' destructors: the threads are declared last, so they
  // end before the queue, the locks and the sockets they use are destroyed.
  front_thread_.request_stop();
  for (auto& thread : back_threads_) thread.request_stop();
  delay_thread_.request_stop();
}

void UdpRelay::pump(std::stop_token stop, UdpSocket& in, bool to_server, size_t back) {
  std::vector<std::uint8_t> buffer(65536);
  while (!stop.stop_requested()) {
    auto got = in.receive_from(buffer, 50ms);
    // An empty datagram has no first byte; going on would record one left over from an earlier
    // datagram.
    if (!got || got->size == 0) continue;
    std::optional<SockAddr> to;
    {
      std::lock_guard guard(lock_);
      (to_server ? to_server_ : to_client_).push_back(buffer[0]);
      if (to_server) {
        sizes_to_server_.push_back(got->size);
        client_ = got->source;
      }
      // The target is copied under the lock so that sending needs no lock. Toward the client it
      // stays empty until the client has sent something.
      to = to_server ? std::optional(server_) : client_;
    }
    if (!to_server && back != current_back_) continue;  // the old mapping is gone
    // The limit itself still passes: with 1200 set, 1200 bytes go through and 1201 are dropped.
    if (dropping_ || !to || (path_limit_ > 0 && got->size > path_limit_)) continue;
    // The top bit marks a long header and the two bits below the fixed bit give the type, 0 being
    // Initial. 0xC3 gives 0xC & 3 = 0 and matches; 0xE3 gives 0xE & 3 = 2, a Handshake packet.
    bool initial = (buffer[0] & 0x80) != 0 && ((buffer[0] >> 4) & 0x03) == 0;
    // The exchange comes last in the condition, so only a matching datagram uses up the one loss.
    if (!to_server && initial && losing_initial_.exchange(false)) continue;
    UdpSocket& out = to_server ? backs_[current_back_] : front_;
    if (auto delay = delay_.load(); delay > 0ms) {
      std::lock_guard guard(delayed_lock_);
      // The outgoing socket and the target are fixed now, so a port change does not alter
      // datagrams already on their way.
      delayed_.push_back({std::chrono::steady_clock::now() + delay, {buffer.begin(), buffer.begin() + got->size}, &out, *to});
      delayed_added_.notify_one();
      continue;
    }
    (void)out.send_to({buffer.data(), got->size}, *to);
  }
}

void UdpRelay::send_delayed(std::stop_token stop) {
  std::unique_lock guard(delayed_lock_);
  while (!stop.stop_requested()) {
    if (delayed_.empty()) {
      delayed_added_.wait(guard, stop, [&] { return !delayed_.empty(); });
      continue;
    }
    // The predicate is constantly false, so this wait ends at the due time or on a stop, not on a
    // new arrival. The next line tells the two apart; on a stop, what is still queued is
    // discarded.
    if (delayed_added_.wait_until(guard, stop, delayed_.front().due, [] { return false; })) continue;
    if (delayed_.empty() || std::chrono::steady_clock::now() < delayed_.front().due) continue;
    Delayed next = std::move(delayed_.front());
    delayed_.pop_front();
    // Sending without the lock lets the pumps keep queueing meanwhile.
    guard.unlock();
    (void)next.from->send_to(next.bytes, next.to);
    guard.lock();
  }
}

SockAddr UdpRelay::toward_server() const { return *backs_[current_back_].local_address(); }

std::vector<std::uint8_t> UdpRelay::first_bytes_to_server() const {
  std::lock_guard guard(lock_);
  return to_server_;
}

std::vector<size_t> UdpRelay::sizes_to_server() const {
  std::lock_guard guard(lock_);
  return sizes_to_server_;
}

std::optional<std::uint8_t> echo_once(QuicStream& stream, std::uint8_t byte) {
  std::uint8_t back = 0;
  if (!stream.write({&byte, 1}) || !stream.set_read_timeout(std::chrono::seconds(30))) return std::nullopt;
  auto got = stream.read({&back, 1});
  if (!got || *got != 1) return std::nullopt;
  return back;
}

std::optional<SockAddr> UdpRelay::client() const {
  std::lock_guard guard(lock_);
  return client_;
}

std::vector<std::uint8_t> UdpRelay::first_bytes_to_client() const {
  std::lock_guard guard(lock_);
  return to_client_;
}

std::shared_ptr<TlsCredentials> odd_credentials(bool other_key) {
  constexpr time_t Y2001 = 978307200, Y2002 = 1009843200;
  gnutls_x509_privkey_t issuer_key = new_key(), key = new_key(), wrong_key = new_key();
  gnutls_x509_crt_t issuer = new_cert("CN=Unrelated Issuer,O=Elsewhere", issuer_key, Y2001, Y2002);
  check(gnutls_x509_crt_sign2(issuer, issuer, issuer_key, GNUTLS_DIG_SHA256, 0));
  gnutls_x509_crt_t crt = new_cert("CN=somebody.example,O=Nobody", key, Y2001, Y2002);
  // Signed with the issuer's key, but only this certificate goes into the credentials below, not
  // the issuer.
  check(gnutls_x509_crt_sign2(crt, issuer, issuer_key, GNUTLS_DIG_SHA256, 0));
  gnutls_certificate_credentials_t cred;
  check(gnutls_certificate_allocate_credentials(&cred));
  auto owned = std::make_shared<TlsCredentials>(cred);
  // This has to precede the next call, which otherwise compares key and certificate and refuses
  // the wrong key.
  if (other_key) gnutls_certificate_set_flags(cred, GNUTLS_CERTIFICATE_SKIP_KEY_CERT_MATCH);
  check(gnutls_certificate_set_x509_key(cred, &crt, 1, other_key ? wrong_key : key));
  // The credentials hold their own copies by now, so the originals can go.
  gnutls_x509_crt_deinit(crt);
  gnutls_x509_crt_deinit(issuer);
  for (auto k : {issuer_key, key, wrong_key}) gnutls_x509_privkey_deinit(k);
  return owned;
}

void write_pem_pair(const std::filesystem::path& dir) {
  gnutls_x509_privkey_t key = new_key();
  time_t now = time(nullptr);
  // Valid from an hour ago until a day ahead, which leaves room for a small clock difference.
  gnutls_x509_crt_t crt = new_cert("CN=quorvant", key, now - 3600, now + 86400);
  check(gnutls_x509_crt_sign2(crt, crt, key, GNUTLS_DIG_SHA256, 0));
  gnutls_datum_t key_pem, crt_pem;
  check(gnutls_x509_privkey_export2(key, GNUTLS_X509_FMT_PEM, &key_pem));
  check(gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_PEM, &crt_pem));
  // The stream is a temporary, so the file is flushed and closed at the end of the statement,
  // before a peer could be started on it.
  std::ofstream(dir / "key.pem", std::ios::binary).write(reinterpret_cast<char*>(key_pem.data), key_pem.size);
  std::ofstream(dir / "cert.pem", std::ios::binary).write(reinterpret_cast<char*>(crt_pem.data), crt_pem.size);
  gnutls_free(key_pem.data);
  gnutls_free(crt_pem.data);
  gnutls_x509_crt_deinit(crt);
  gnutls_x509_privkey_deinit(key);
}

std::uint16_t free_udp_port() { return loopback_socket().local_address()->port; }

ForeignPeer::ForeignPeer(const std::string& program, const std::string& args) {
  std::string path = (program == "gtlsserver" ? "/usr/sbin/" : "/usr/bin/") + program;
  platform::ChildCommand command{path, program + " " + args, {}};
  auto child = platform::spawn(command);
  if (!child) {
    ADD_FAILURE() << child.error();
    std::abort();
  }
  process_ = std::move(*child);
}

ForeignPeer::~ForeignPeer() {
  // Killing comes first, because waiting on a server that is still running would not end.
  process_.kill_tree();
  process_.wait();
}

}  // namespace quorvant::p2p::fixture
