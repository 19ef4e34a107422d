/*
 * Runs the two-message handshake and turns its result into one cipher per direction. Each message
 * mixes its tokens into a copy of the symmetric state, seals or opens the payload with the running
 * hash as associated data, hashes the ciphertext, and only then commits the copy. Both sides must
 * mix the same bytes in the same order, or their hashes and keys differ and the tag does not
 * authenticate. The step counter decides whose turn it is, which tokens apply and which secrets
 * can be wiped.
 */
#include "remote/noise.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "core/try.h"
#include "core/wipe.h"
#include "platform/random.h"

namespace quorvant::remote {
namespace {

using core::Blake2sDigest;
using core::ByteView;
using core::Bytes;

// HKDF of the Noise framework with HMAC-BLAKE2s: two or three 32-byte outputs, all key
// material, wiped when the holder goes.
struct HkdfOutput {
  Blake2sDigest first, second, third;
  HkdfOutput() = default;
  HkdfOutput(const HkdfOutput&) = delete;
  HkdfOutput& operator=(const HkdfOutput&) = delete;
  ~HkdfOutput() {
    core::wipe(first);
    core::wipe(second);
    core::wipe(third);
  }
};

// Each output is keyed by the same temporary key and covers the previous output plus a counter
// byte. With two outputs, the third stays as it was, so callers must not use it.
void hkdf(const Blake2sDigest& chaining_key, ByteView input_key_material, int outputs, HkdfOutput& out) {
  Blake2sDigest temp_key = core::hmac_blake2s(chaining_key, {input_key_material});
  const std::uint8_t one = 1, two = 2, three = 3;
  out.first = core::hmac_blake2s(temp_key, {{&one, 1}});
  out.second = core::hmac_blake2s(temp_key, {out.first, {&two, 1}});
  if (outputs == 3) out.third = core::hmac_blake2s(temp_key, {out.second, {&three, 1}});
  // Every output can be recomputed from this key, so it must not stay on the stack.
  core::wipe(temp_key);
}

}  // namespace

CipherState::~CipherState() { core::wipe(key_); }

// Restarting the counter at 0 is sound only because the key is new; setting the same key again
// would repeat nonces.
void CipherState::initialize_key(const NoiseKey& key) {
  key_ = key;
  has_key_ = true;
  nonce_ = 0;
}

std::expected<core::AeadNonce, NoiseError> CipherState::next_nonce() const {
  if (nonce_ == std::numeric_limits<std::uint64_t>::max()) return std::unexpected("nonce exhausted");
  // ChaChaPoly: 32 zero bits, then the counter little-endian.
  core::AeadNonce nonce{};
  // Counter 258 (0x0102) puts 0x02 in byte 4 and 0x01 in byte 5, and the rest stay zero.
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(nonce_ >> (8 * i));
  return nonce;
}

CipherState& CipherState::operator=(const CipherState& other) {
  key_ = other.key_;
  has_key_ = other.has_key_;
  nonce_ = other.nonce_;
  return *this;
}

core::AeadContext& CipherState::context() {
  if (!context_) context_ = std::make_unique<core::AeadContext>();
  return *context_;
}

std::expected<void, NoiseError> CipherState::encrypt_with_ad(ByteView ad, ByteView plaintext,
                                                             std::span<std::uint8_t> out) {
  const ByteView parts[] = {plaintext};
  return encrypt_parts_with_ad(ad, parts, out);
}

std::expected<void, NoiseError> CipherState::encrypt_parts_with_ad(ByteView ad, std::span<const ByteView> parts,
                                                                   std::span<std::uint8_t> out) {
  size_t total = 0;
  for (ByteView part : parts) total += part.size();
  // A wrong buffer size is a caller's mistake and not a runtime condition, so it ends the process
  // instead of returning an error.
  if (out.size() != sealed_size(total)) std::abort();
  // Before a key is set, the text passes through unchanged, with no tag and no nonce used.
  if (!has_key_) {
    auto at = out.begin();
    for (ByteView part : parts) at = std::copy(part.begin(), part.end(), at);
    return {};
  }
  const core::AeadNonce nonce = TRY(next_nonce());
  core::chacha20_poly1305_seal_parts(context(), key_, nonce, ad, parts, out);
  ++nonce_;
  return {};
}

std::expected<void, NoiseError> CipherState::decrypt_with_ad(ByteView ad, ByteView ciphertext,
                                                             std::span<std::uint8_t> out) {
  const std::span<std::uint8_t> outs[] = {out};
  return decrypt_parts_with_ad(ad, ciphertext, outs);
}

std::expected<void, NoiseError> CipherState::decrypt_parts_with_ad(ByteView ad, ByteView ciphertext,
                                                                   std::span<const std::span<std::uint8_t>> outs) {
  size_t total = 0;
  for (auto out : outs) total += out.size();
  if (!has_key_) {
    if (total != ciphertext.size()) std::abort();
    for (size_t at = 0; auto out : outs) {
      std::copy_n(ciphertext.begin() + static_cast<std::ptrdiff_t>(at), out.size(), out.begin());
      at += out.size();
    }
    return {};
  }
  // This must precede the subtraction below, which would wrap around for a ciphertext shorter than
  // the tag. It returns an error because the length can come from the peer.
  if (ciphertext.size() < NOISE_TAG_LEN) return std::unexpected("decrypt error: message shorter than its tag");
  if (total != ciphertext.size() - NOISE_TAG_LEN) std::abort();
  const core::AeadNonce nonce = TRY(next_nonce());
  if (!core::chacha20_poly1305_open_parts(context(), key_, nonce, ad, ciphertext, outs))
    return std::unexpected("decrypt error: authentication failed");
  // Reached only after the tag has authenticated, so a refused message leaves the counter in step
  // with the sender's.
  ++nonce_;
  return {};
}

NoiseSymmetricState::~NoiseSymmetricState() { core::wipe(ck); }

void NoiseSymmetricState::mix_hash(ByteView data) { h = core::blake2s({h, data}); }

void NoiseSymmetricState::mix_key(ByteView input_key_material) {
  HkdfOutput out;
  hkdf(ck, input_key_material, 2, out);
  ck = out.first;
  cipher.initialize_key(out.second);
}

// The three outputs become the new chaining key, an addition to the hash, and the cipher key.
// Through the hash, the pre-shared key also affects the associated data of later payloads.
void NoiseSymmetricState::mix_key_and_hash(ByteView input_key_material) {
  HkdfOutput out;
  hkdf(ck, input_key_material, 3, out);
  ck = out.first;
  mix_hash(out.second);
  cipher.initialize_key(out.third);
}

NnPsk0Handshake::NnPsk0Handshake(NoiseRole role, const NoiseKey& psk, ByteView prologue,
                                 std::optional<core::X25519Key> ephemeral)
    : role_(role), psk_(psk) {
  // Filled in place, so no copy of the private key is left on the stack.
  if (ephemeral) {
    ephemeral_private_ = *ephemeral;
    // The parameter is this constructor's own copy; the caller's original is not touched.
    core::wipe(*ephemeral);
  } else {
    platform::fill_random(ephemeral_private_);
  }
  ephemeral_public_ = core::x25519_public_key(ephemeral_private_);
  // The name is longer than the hash, so h starts as its hash rather than the padded name.
  static_assert(NOISE_PROTOCOL_NAME.size() > core::BLAKE2S_LEN);
  state_.h = core::blake2s({core::as_bytes(NOISE_PROTOCOL_NAME)});
  state_.ck = state_.h;
  state_.mix_hash(prologue);  // done even for an empty prologue
}

NnPsk0Handshake::~NnPsk0Handshake() {
  core::wipe(psk_);
  core::wipe(ephemeral_private_);
}

// On the first message `remote` is not used. On the second, the writer passes its own public key
// as `e` and the key it read earlier as `remote`, while the reader passes the received key as
// both, so the two sides reach the same shared secret.
std::expected<void, NoiseError> NnPsk0Handshake::mix_tokens(NoiseSymmetricState& next, const core::X25519Key& e,
                                                            const core::X25519Key& remote) const {
  if (step_ == 0) next.mix_key_and_hash(psk_);  // psk0: before the first token
  // e: with a psk, the ephemeral key also feeds the chaining key.
  next.mix_hash(e);
  next.mix_key(e);
  if (step_ == 0) return {};
  auto shared = core::x25519_shared_secret(ephemeral_private_, remote);
  if (!shared) return std::unexpected("invalid remote ephemeral key");
  next.mix_key(*shared);
  core::wipe(*shared);
  return {};
}

// The tests use the number of the message just finished, so the counter must move last. The
// ephemeral private key outlives the first message on both sides because the second still needs
// it.
void NnPsk0Handshake::commit(const NoiseSymmetricState& next) {
  state_ = next;
  if (step_ == 0) core::wipe(psk_);  // the pattern's only psk token
  // ee is the pattern's only DH: after the second message the ephemeral private key is done.
  if (step_ == 1) core::wipe(ephemeral_private_);
  ++step_;
}

bool NnPsk0Handshake::my_turn_to_write() const {
  return (step_ == 0 && role_ == NoiseRole::initiator) || (step_ == 1 && role_ == NoiseRole::responder);
}

std::expected<Bytes, NoiseError> NnPsk0Handshake::write_message(ByteView payload) {
  if (is_finished() || !my_turn_to_write()) return std::unexpected("handshake: not this side's turn to write");
  NoiseSymmetricState next = state_;
  TRY(mix_tokens(next, ephemeral_public_, remote_ephemeral_));
  // Asked after the tokens are mixed, when the cipher has a key, so the tag is counted: an empty
  // payload gives 16 bytes here and a 48-byte message.
  size_t sealed = next.cipher.sealed_size(payload.size());
  if (NOISE_DH_LEN + sealed > NOISE_MAX_MESSAGE) return std::unexpected("handshake: message too long");
  Bytes message(NOISE_DH_LEN + sealed);
  std::copy(ephemeral_public_.begin(), ephemeral_public_.end(), message.begin());
  std::span<std::uint8_t> body(message.data() + NOISE_DH_LEN, sealed);
  TRY(next.cipher.encrypt_with_ad(next.h, payload, body));
  // The hash takes the ciphertext, not the payload, and only after sealing, since the associated
  // data must be the hash as it was before this payload. The reader keeps the same order.
  next.mix_hash(body);
  commit(next);
  return message;
}

std::expected<Bytes, NoiseError> NnPsk0Handshake::read_message(ByteView message) {
  if (is_finished() || my_turn_to_write()) return std::unexpected("handshake: not this side's turn to read");
  if (message.size() > NOISE_MAX_MESSAGE) return std::unexpected("handshake: message too long");
  // Also keeps the payload size below from wrapping: at least 48 bytes leaves 16 or more after the
  // key.
  if (message.size() < NOISE_DH_LEN + NOISE_TAG_LEN) return std::unexpected("handshake: message too short");
  core::X25519Key remote;
  std::copy_n(message.begin(), NOISE_DH_LEN, remote.begin());
  NoiseSymmetricState next = state_;
  TRY(mix_tokens(next, remote, remote));
  ByteView ciphertext = message.subspan(NOISE_DH_LEN);
  Bytes payload(ciphertext.size() - NOISE_TAG_LEN);
  TRY(next.cipher.decrypt_with_ad(next.h, ciphertext, payload));
  next.mix_hash(ciphertext);
  // Kept only once the payload has authenticated; the responder needs it to write the second
  // message.
  remote_ephemeral_ = remote;
  commit(next);
  return payload;
}

// Calling this early or twice aborts, since the chaining key would be unfinished or already wiped.
NoiseTransport NnPsk0Handshake::split() {
  if (!is_finished() || split_) std::abort();
  HkdfOutput out;
  hkdf(state_.ck, {}, 2, out);
  core::wipe(state_.ck);
  state_.cipher = CipherState{};  // the handshake's last key
  split_ = true;
  CipherState first, second;
  first.initialize_key(out.first);
  second.initialize_key(out.second);
  // The first key carries initiator-to-responder traffic.
  if (role_ == NoiseRole::initiator) return {first, second};
  // The responder gets the pair swapped, so each side's send key is the other's receive key. The
  // returned states are copies, and the local ones wipe their keys on leaving.
  return {second, first};
}

}  // namespace quorvant::remote
