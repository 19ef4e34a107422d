// TLS 1.3 for the QUIC endpoint through GnuTLS: the server's per-setup self-signed certificate,
// the client's AnyCert credentials, sessions wired to ngtcp2's crypto helper, and the ALPN rule.
// Only the endpoint and its tests include this header (GnuTLS types appear in it).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <gnutls/gnutls.h>

namespace quorvant::p2p {

// The one application protocol both roles offer and accept.
inline constexpr std::string_view QUIC_ALPN = "quorvant-service-2";
// The name the client sends; nothing compares it.
inline constexpr std::string_view QUIC_SERVER_NAME = "quorvant";

// Owns one GnuTLS certificate credentials object. Immutable once made; shared by sessions on
// any thread.
class TlsCredentials {
 public:
  explicit TlsCredentials(gnutls_certificate_credentials_t owned) : cred_(owned) {}
  ~TlsCredentials();
  TlsCredentials(const TlsCredentials&) = delete;
  TlsCredentials& operator=(const TlsCredentials&) = delete;
  gnutls_certificate_credentials_t get() const { return cred_; }

 private:
  gnutls_certificate_credentials_t cred_;
};

// A fresh ECDSA P-256 key and a self-signed certificate (SHA-256, DNS name "quorvant"), kept only
// in memory. Error: "Не удалось создать сертификат: …" with GnuTLS's text.
std::expected<std::shared_ptr<TlsCredentials>, std::string> make_server_credentials();

// The client's verifier: chain, name, validity and stapled status are never examined; the
// server's CertificateVerify signature is, by the handshake itself against the presented key.
struct AnyCert {
  // "AnyCert" and the provider's description.
  static std::string describe();
  // Credentials without trust anchors and without a verify call. Error: GnuTLS's text.
  static std::expected<std::shared_ptr<TlsCredentials>, std::string> credentials();
};

enum class TlsRole { client, server };

struct TlsSessionFree {
  void operator()(gnutls_session_t session) const { gnutls_deinit(session); }
};
using TlsSession = std::unique_ptr<gnutls_session_int, TlsSessionFree>;

// A TLS 1.3-only session for `role` with the ALPN list (mandatory), configured for ngtcp2;
// `conn_ref` is the ngtcp2_crypto_conn_ref the crypto helper finds the connection through.
// Error: "Не удалось настроить TLS: …".
std::expected<TlsSession, std::string> new_tls_session(TlsRole role, const TlsCredentials& credentials,
                                                       void* conn_ref);

// Whether the handshake settled on QUIC_ALPN.
bool alpn_agreed(gnutls_session_t session);

// "120 (No supported application protocol could be negotiated)": an alert code with its name.
std::string tls_alert_text(std::uint8_t alert);

}  // namespace quorvant::p2p
