/*
 * Prepares the GnuTLS credentials and sessions that a QUIC connection is secured with. Credentials
 * come first, either with a new key and self-signed certificate or with neither, and both ways
 * start GnuTLS before using it. new_tls_session() then builds one session per call from them.
 * Sessions share one parsed priority string and keep a plain pointer to the credentials, so a
 * caller must keep the credentials alive longer than the sessions made from them. Failures come
 * back as text in std::expected, and what was half built by then is freed on the way out.
 */
#include "p2p/quic_tls.h"

#include <chrono>
#include <ctime>

#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include "core/try.h"
#include "platform/random.h"

// GnuTLS would start itself when the program is loaded, a tenth of every command-line start, though
// most starts never make a TLS session; it starts with the first credentials instead.
extern "C" {
GNUTLS_SKIP_GLOBAL_INIT
}

namespace quorvant::p2p {
namespace {

// TLS 1.3 only, without the middlebox compatibility records QUIC forbids; the ciphers are those
// the QUIC layer can protect packets with.
constexpr const char* PRIORITY =
    "%DISABLE_TLS13_COMPAT_MODE:NORMAL:-VERS-ALL:+VERS-TLS1.3:"
    "-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305";

constexpr auto CERT_BACKDATE = std::chrono::hours(24);  // a peer's clock a little behind still accepts it
// Counted from the moment of creation, so together with the backdate a certificate spans 366 days.
constexpr auto CERT_LIFETIME = std::chrono::hours(24 * 365);

std::string gnutls_text(int code) { return gnutls_strerror(code); }

// PRIORITY parsed once for every session of the process (each parse costs some kilobytes, which
// a flood of handshakes would hold a thousand times); null when it does not parse.
gnutls_priority_t shared_priority() {
  // A local static, so concurrent first calls wait for a single parse. Nothing frees the result,
  // which lets sessions use it for as long as they live.
  static gnutls_priority_t priority = [] {
    gnutls_priority_t parsed = nullptr;
    return gnutls_priority_init(&parsed, PRIORITY, nullptr) == 0 ? parsed : nullptr;
  }();
  return priority;
}

// Starts GnuTLS once; every way to credentials passes here first.
std::expected<void, std::string> start_gnutls() {
  // The code of the one start is kept: if it failed, later calls report the same error and do not
  // try again.
  static const int rc = gnutls_global_init();
  if (rc != 0) return std::unexpected(gnutls_text(rc));
  return {};
}

template <class T, void (*Free)(T)>
struct Owned {
  T value{};
  // Skips a null handle, so an early return is fine before the matching init call has run.
  ~Owned() {
    if (value) Free(value);
  }
};

// Fills in the certificate and signs it with its own key. Each step runs only while rc is still 0,
// so the code returned is that of the first failure.
int sign_certificate(gnutls_x509_crt_t crt, gnutls_x509_privkey_t key) {
  std::uint8_t serial[16];
  platform::fill_random(serial);
  // DER integers are signed, so a set top bit would read as negative: a first byte of 0xF3 becomes
  // 0x73.
  serial[0] &= 0x7f;  // a positive serial number
  auto now = std::chrono::system_clock::now();
  // Version 3 is the one that allows extensions, which the DNS name below is stored as.
  int rc = gnutls_x509_crt_set_version(crt, 3);
  if (rc == 0) rc = gnutls_x509_crt_set_serial(crt, serial, sizeof serial);
  if (rc == 0) rc = gnutls_x509_crt_set_activation_time(crt, std::chrono::system_clock::to_time_t(now - CERT_BACKDATE));
  if (rc == 0) rc = gnutls_x509_crt_set_expiration_time(crt, std::chrono::system_clock::to_time_t(now + CERT_LIFETIME));
  if (rc == 0) {
    rc = gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_DNSNAME, QUIC_SERVER_NAME.data(),
                                              QUIC_SERVER_NAME.size(), GNUTLS_FSAN_SET);
  }
  if (rc == 0) rc = gnutls_x509_crt_set_key(crt, key);
  // The certificate is its own issuer, which makes it self-signed. This must stay last, because
  // the signature covers the fields set above.
  if (rc == 0) rc = gnutls_x509_crt_sign2(crt, crt, key, GNUTLS_DIG_SHA256, 0);
  return rc;
}

std::expected<gnutls_certificate_credentials_t, std::string> allocate_credentials() {
  TRY(start_gnutls());
  gnutls_certificate_credentials_t cred = nullptr;
  int rc = gnutls_certificate_allocate_credentials(&cred);
  if (rc != 0) return std::unexpected(gnutls_text(rc));
  return cred;
}

}  // namespace

TlsCredentials::~TlsCredentials() { gnutls_certificate_free_credentials(cred_); }

std::expected<std::shared_ptr<TlsCredentials>, std::string> make_server_credentials() {
  auto fail = [](int rc) {
    return std::unexpected("Не удалось создать сертификат: " + gnutls_text(rc));
  };
  // Key generation below comes before allocate_credentials(), so GnuTLS has to be started here
  // already.
  if (auto started = start_gnutls(); !started)
    return std::unexpected("Не удалось создать сертификат: " + started.error());
  Owned<gnutls_x509_privkey_t, gnutls_x509_privkey_deinit> key;
  Owned<gnutls_x509_crt_t, gnutls_x509_crt_deinit> crt;
  int rc = gnutls_x509_privkey_init(&key.value);
  if (rc == 0) {
    rc = gnutls_x509_privkey_generate2(key.value, GNUTLS_PK_ECDSA,
                                       GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0, nullptr, 0);
  }
  if (rc == 0) rc = gnutls_x509_crt_init(&crt.value);
  if (rc == 0) rc = sign_certificate(crt.value, key.value);
  if (rc != 0) return fail(rc);
  auto cred = allocate_credentials();
  if (!cred) return std::unexpected("Не удалось создать сертификат: " + cred.error());
  // Ownership is taken before the key is attached, so the failure return below frees the
  // credentials too.
  auto owned = std::make_shared<TlsCredentials>(*cred);
  rc = gnutls_certificate_set_x509_key(*cred, &crt.value, 1, key.value);
  if (rc != 0) return fail(rc);
  return owned;
}

std::string AnyCert::describe() { return std::string("AnyCert (GnuTLS ") + gnutls_check_version(nullptr) + ")"; }

std::expected<std::shared_ptr<TlsCredentials>, std::string> AnyCert::credentials() {
  auto cred = allocate_credentials();
  if (!cred) return std::unexpected("Не удалось настроить TLS: " + cred.error());
  return std::make_shared<TlsCredentials>(*cred);
}

std::expected<TlsSession, std::string> new_tls_session(TlsRole role, const TlsCredentials& credentials,
                                                       void* conn_ref) {
  bool server = role == TlsRole::server;
  gnutls_session_t raw = nullptr;
  // QUIC does not use TLS's EndOfEarlyData message, hence the extra flag on both roles.
  int rc = gnutls_init(&raw, (server ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_NO_END_OF_EARLY_DATA);
  if (rc != 0) return std::unexpected("Не удалось настроить TLS: " + gnutls_text(rc));
  // Owns the raw handle from here on, so each error return below also deinitializes the session.
  TlsSession session(raw);
  rc = server ? ngtcp2_crypto_gnutls_configure_server_session(raw)
              : ngtcp2_crypto_gnutls_configure_client_session(raw);
  // The helper's result is not a GnuTLS error code, so the text names the helper and skips
  // gnutls_text().
  if (rc != 0) return std::unexpected(std::string("Не удалось настроить TLS: ngtcp2_crypto_gnutls"));
  // Only the pointer is stored, so what it points to must stay valid while the session is in use.
  gnutls_session_set_ptr(raw, conn_ref);
  gnutls_priority_t priority = shared_priority();
  // Without the shared priority the string is parsed again for this session alone, which also
  // yields the GnuTLS error to report.
  rc = priority ? gnutls_priority_set(raw, priority) : gnutls_priority_set_direct(raw, PRIORITY, nullptr);
  // GnuTLS keeps this pointer without copying the credentials or sharing their ownership.
  if (rc == 0) rc = gnutls_credentials_set(raw, GNUTLS_CRD_CERTIFICATE, credentials.get());
  gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>(QUIC_ALPN.data())),
                      static_cast<unsigned>(QUIC_ALPN.size())};
  // Mandatory means a handshake without a common protocol is aborted instead of going on with
  // none.
  if (rc == 0) rc = gnutls_alpn_set_protocols(raw, &alpn, 1, GNUTLS_ALPN_MANDATORY);
  if (rc == 0 && server) gnutls_certificate_server_set_request(raw, GNUTLS_CERT_IGNORE);
  if (rc == 0 && !server) {
    rc = gnutls_server_name_set(raw, GNUTLS_NAME_DNS, QUIC_SERVER_NAME.data(), QUIC_SERVER_NAME.size());
  }
  if (rc != 0) return std::unexpected("Не удалось настроить TLS: " + gnutls_text(rc));
  return session;
}

// False also when no protocol was selected. The comparison goes by length, since the datum is not
// a null-terminated string.
bool alpn_agreed(gnutls_session_t session) {
  gnutls_datum_t selected{};
  if (gnutls_alpn_get_selected_protocol(session, &selected) != 0) return false;
  return std::string_view(reinterpret_cast<const char*>(selected.data), selected.size) == QUIC_ALPN;
}

std::string tls_alert_text(std::uint8_t alert) {
  // The name is null for a code GnuTLS does not know, so 200 reads "200 (unknown)".
  const char* name = gnutls_alert_get_name(static_cast<gnutls_alert_description_t>(alert));
  return std::to_string(alert) + " (" + (name ? name : "unknown") + ")";
}

}  // namespace quorvant::p2p
