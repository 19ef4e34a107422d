// The Noise handshake Noise_NNpsk0_25519_ChaChaPoly_BLAKE2s and the transport state it yields.
//   -> psk, e
//   <- e, ee
// Written to the Noise Protocol Framework's rules (revision 34); no rekeying.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/blake2s.h"
#include "core/bytes.h"
#include "core/chacha20_poly1305.h"
#include "core/x25519.h"

namespace quorvant::remote {

inline constexpr std::string_view NOISE_PROTOCOL_NAME = "Noise_NNpsk0_25519_ChaChaPoly_BLAKE2s";
inline constexpr size_t NOISE_MAX_MESSAGE = 65535;
inline constexpr size_t NOISE_TAG_LEN = core::AEAD_TAG_LEN;
inline constexpr size_t NOISE_DH_LEN = 32;
// The largest plaintext one transport message can carry.
inline constexpr size_t NOISE_MAX_PLAINTEXT = NOISE_MAX_MESSAGE - NOISE_TAG_LEN;

using NoiseKey = std::array<std::uint8_t, 32>;
using NoiseError = std::string;  // the framework's text, for logs

// One direction: a key (or none yet) and its 64-bit nonce counter. Nonce 2^64−1 is reserved,
// so a state that reaches it refuses to go on. The key is wiped when the state goes.
class CipherState {
 public:
  CipherState() = default;
  // A copy has the key and nonce; its cipher context is its own, made on first use.
  CipherState(const CipherState& other) : key_(other.key_), has_key_(other.has_key_), nonce_(other.nonce_) {}
  CipherState& operator=(const CipherState& other);
  ~CipherState();

  void initialize_key(const NoiseKey& key);
  bool has_key() const { return has_key_; }
  std::uint64_t nonce() const { return nonce_; }
  void set_nonce(std::uint64_t nonce) { nonce_ = nonce; }

  // Bytes that encrypting `plaintext_size` bytes produces (the tag only when keyed).
  size_t sealed_size(size_t plaintext_size) const { return plaintext_size + (has_key_ ? NOISE_TAG_LEN : 0); }
  // Writes sealed_size(plaintext) bytes to `out` and advances the nonce.
  std::expected<void, NoiseError> encrypt_with_ad(core::ByteView ad, core::ByteView plaintext,
                                                  std::span<std::uint8_t> out);
  // The same, the plaintext being `parts` one after the other (no joined copy is made).
  std::expected<void, NoiseError> encrypt_parts_with_ad(core::ByteView ad, std::span<const core::ByteView> parts,
                                                        std::span<std::uint8_t> out);
  // Writes the plaintext (ciphertext minus the tag when keyed) to `out` and advances the nonce;
  // a ciphertext that does not authenticate leaves the nonce as it was.
  std::expected<void, NoiseError> decrypt_with_ad(core::ByteView ad, core::ByteView ciphertext,
                                                  std::span<std::uint8_t> out);
  // The same, the plaintext written into `outs` one after the other (their sizes add up to it).
  std::expected<void, NoiseError> decrypt_parts_with_ad(core::ByteView ad, core::ByteView ciphertext,
                                                        std::span<const std::span<std::uint8_t>> outs);

 private:
  std::expected<core::AeadNonce, NoiseError> next_nonce() const;
  core::AeadContext& context();

  NoiseKey key_{};
  bool has_key_ = false;
  std::uint64_t nonce_ = 0;
  std::unique_ptr<core::AeadContext> context_;  // kept for every message of this direction
};

// Both directions after the handshake, from this side's point of view.
struct NoiseTransport {
  CipherState send;
  CipherState receive;
};

enum class NoiseRole { initiator, responder };

// The framework's symmetric state: chaining key, handshake hash and the handshake's cipher. Each
// message is worked out on a copy that replaces the held state only once the message is whole,
// so a failure changes nothing. The chaining key is wiped when a holder goes (the cipher wipes
// its own key).
struct NoiseSymmetricState {
  core::Blake2sDigest ck{};
  core::Blake2sDigest h{};
  CipherState cipher;

  NoiseSymmetricState() = default;
  NoiseSymmetricState(const NoiseSymmetricState&) = default;
  NoiseSymmetricState& operator=(const NoiseSymmetricState&) = default;
  ~NoiseSymmetricState();

  void mix_hash(core::ByteView data);
  void mix_key(core::ByteView input_key_material);
  void mix_key_and_hash(core::ByteView input_key_material);
};

// One side of the two-message handshake. Use: initiator write → responder read → responder
// write → initiator read, then split(). Secrets are wiped once a message that used them has
// succeeded: the pre-shared key after the first message, the ephemeral private key after the
// message with the DH, the chaining key at split(), and whatever is left when the object goes.
// A failed write or read (every path: out of turn, lengths, a bad key, a tag that does not
// authenticate) leaves the object exactly as it was before the call: the same message may be
// written or read again, and nothing of a refused message is kept. The copies a message worked
// on are wiped on every path. Not thread-safe.
class NnPsk0Handshake {
 public:
  // `ephemeral` fixes this side's ephemeral private key (for test vectors); absent: a fresh
  // random one.
  NnPsk0Handshake(NoiseRole role, const NoiseKey& psk, core::ByteView prologue = {},
                  std::optional<core::X25519Key> ephemeral = std::nullopt);
  NnPsk0Handshake(const NnPsk0Handshake&) = delete;
  NnPsk0Handshake& operator=(const NnPsk0Handshake&) = delete;
  ~NnPsk0Handshake();

  // This side's next message carrying `payload`. Errors: not this side's turn, a message over
  // NOISE_MAX_MESSAGE bytes; the object is then as it was.
  std::expected<core::Bytes, NoiseError> write_message(core::ByteView payload);
  // Processes the peer's next message and returns its payload. Errors: not this side's turn, a
  // message outside 48..NOISE_MAX_MESSAGE bytes, a key that gives no shared secret, a message
  // that does not authenticate (another pre-shared key, a changed or cut byte). After an error
  // the object is as it was before the call, so the genuine message can still be read; the
  // session's handshake nevertheless gives up at the first failure, so a peer gets one try per
  // connection.
  std::expected<core::Bytes, NoiseError> read_message(core::ByteView message);

  bool is_finished() const { return step_ == 2; }
  const core::Blake2sDigest& handshake_hash() const { return state_.h; }
  // The transport state; only once finished, and only once (it wipes the chaining key).
  NoiseTransport split();

 private:
  // The tokens before this message's payload, worked on `next`: psk (first message), e, and ee
  // with `remote` (second message).
  std::expected<void, NoiseError> mix_tokens(NoiseSymmetricState& next, const core::X25519Key& e,
                                             const core::X25519Key& remote) const;
  // Takes `next` as the state once a message is whole, and wipes what that message used up.
  void commit(const NoiseSymmetricState& next);
  bool my_turn_to_write() const;

  NoiseRole role_;
  NoiseKey psk_;
  core::X25519Key ephemeral_private_;
  core::X25519Key ephemeral_public_;
  core::X25519Key remote_ephemeral_{};
  NoiseSymmetricState state_;
  int step_ = 0;  // messages done
  bool split_ = false;
};

}  // namespace quorvant::remote
