/*
 * Checks the two-message pre-shared-key handshake and the cipher states it yields. The handshake
 * tests hold both sides in one process and carry the bytes across by hand: the initiator writes,
 * the responder reads and writes back, the initiator reads, and split() then gives each side a
 * send and a receive state that pair crosswise. Fixed ephemeral keys make messages reproducible,
 * which the reference vectors and the replayed failure cases depend on. The cipher state tests
 * skip the handshake and load one key into two states.
 */
#include "remote/noise.h"

#include <algorithm>
#include <limits>

#include <gtest/gtest.h>

#include "core/json.h"
#include "platform/fs.h"

namespace quorvant::remote {
namespace {

// The array type fixes the expected length, so a vector whose hex is too short or too long for a
// key is reported here rather than as a puzzling handshake mismatch.
template <class Array>
Array array_of(const std::string& hex) {
  auto bytes = core::bytes_from_hex(hex).value();
  Array out{};
  EXPECT_EQ(bytes.size(), out.size());
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

core::Bytes bytes_of(const Json& hex) { return core::bytes_from_hex(hex.get<std::string>()).value(); }

// Vectors in the common JSON vector format, produced by noise_reference.py: an independent
// implementation written from the framework's rules. Both handshake messages and every
// transport message must match byte for byte.
TEST(NoiseTest, ReproducesTheReferenceVectors) {
  auto text = platform::read_file(std::string(REMOTE_FIXTURES) + "/noise_nnpsk0_vectors.json");
  ASSERT_TRUE(text);
  auto vectors = core::parse_json_strict(*text, "vectors").value()["vectors"];
  // Pins the number of vectors, since an empty list would let the loop below pass without checking
  // anything.
  ASSERT_EQ(vectors.size(), 3u);
  for (const Json& v : vectors) {
    SCOPED_TRACE(v["handshake_hash"].get<std::string>());
    ASSERT_EQ(v["protocol_name"], std::string(NOISE_PROTOCOL_NAME));
    // The ephemeral key comes from the vector instead of being generated; without that the
    // ciphertexts would differ on each run and could not be compared byte for byte.
    NnPsk0Handshake initiator(NoiseRole::initiator, array_of<NoiseKey>(v["init_psks"][0]), bytes_of(v["init_prologue"]),
                              array_of<core::X25519Key>(v["init_ephemeral"]));
    NnPsk0Handshake responder(NoiseRole::responder, array_of<NoiseKey>(v["resp_psks"][0]), bytes_of(v["resp_prologue"]),
                              array_of<core::X25519Key>(v["resp_ephemeral"]));
    const Json& messages = v["messages"];
    ASSERT_GE(messages.size(), 2u);

    auto m1 = initiator.write_message(bytes_of(messages[0]["payload"]));
    ASSERT_TRUE(m1);
    EXPECT_EQ(core::to_hex(*m1), messages[0]["ciphertext"]);
    // read_message returns either the payload or an error, and an error compares unequal to the
    // payload, so this one line checks both success and content.
    EXPECT_EQ(responder.read_message(*m1), bytes_of(messages[0]["payload"]));

    auto m2 = responder.write_message(bytes_of(messages[1]["payload"]));
    ASSERT_TRUE(m2);
    EXPECT_EQ(core::to_hex(*m2), messages[1]["ciphertext"]);
    EXPECT_EQ(initiator.read_message(*m2), bytes_of(messages[1]["payload"]));

    ASSERT_TRUE(initiator.is_finished() && responder.is_finished());
    EXPECT_EQ(core::to_hex(initiator.handshake_hash()), v["handshake_hash"]);
    EXPECT_EQ(core::to_hex(responder.handshake_hash()), v["handshake_hash"]);

    NoiseTransport i = initiator.split(), r = responder.split();
    for (size_t k = 2; k < messages.size(); ++k) {
      // After the handshake the initiator speaks first, then the two alternate.
      bool from_initiator = k % 2 == 0;
      // One side's send state pairs with the other side's receive state. Each direction has its
      // own key and nonce count: messages 2 and 4 take nonces 0 and 1 of the initiator's
      // direction, message 3 takes nonce 0 of the responder's. The references matter, because a
      // copied state would not carry its nonce to the next round.
      CipherState& send = from_initiator ? i.send : r.send;
      CipherState& receive = from_initiator ? r.receive : i.receive;
      core::Bytes payload = bytes_of(messages[k]["payload"]);
      core::Bytes sealed(send.sealed_size(payload.size()));
      ASSERT_TRUE(send.encrypt_with_ad({}, payload, sealed));
      EXPECT_EQ(core::to_hex(sealed), messages[k]["ciphertext"]) << "message " << k;
      core::Bytes opened(payload.size());
      ASSERT_TRUE(receive.decrypt_with_ad({}, sealed, opened));
      EXPECT_EQ(opened, payload);
    }
  }
}

TEST(NoiseTest, SessionHandshakeMessagesHaveTheirFixedSizes) {
  NoiseKey psk{};
  NnPsk0Handshake initiator(NoiseRole::initiator, psk), responder(NoiseRole::responder, psk);
  auto m1 = initiator.write_message(core::as_bytes("quorvant-service-2"));
  // 32 bytes of ephemeral key, 18 of encrypted payload and 16 of tag make 66. The reply below has
  // an empty payload, so 32 + 0 + 16 = 48.
  EXPECT_EQ(m1->size(), 66u);
  ASSERT_TRUE(responder.read_message(*m1));
  auto m2 = responder.write_message({});
  EXPECT_EQ(m2->size(), 48u);
  ASSERT_TRUE(initiator.read_message(*m2));
}

TEST(NoiseTest, AnotherPreSharedKeyFailsTheFirstMessage) {
  NoiseKey psk{}, other{};
  // One differing bit in the last byte is enough. The pre-shared key is mixed in before the first
  // payload is encrypted, so the mismatch shows in message 1 and the responder never gets to
  // answer.
  other[31] = 1;
  NnPsk0Handshake initiator(NoiseRole::initiator, psk), responder(NoiseRole::responder, other);
  auto m1 = initiator.write_message(core::as_bytes("quorvant-service-2"));
  auto read = responder.read_message(*m1);
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().find("decrypt"), std::string::npos) << read.error();
}

TEST(NoiseTest, MessagesOutOfTurnOrMalformedAreRefused) {
  NoiseKey psk{};
  NnPsk0Handshake initiator(NoiseRole::initiator, psk), responder(NoiseRole::responder, psk);
  // The responder must read before it writes, and the initiator must write before it reads. The 48
  // bytes below are long enough for a message, so that refusal does not hang on length.
  EXPECT_FALSE(responder.write_message({}));
  EXPECT_FALSE(initiator.read_message(core::Bytes(48)));
  EXPECT_FALSE(responder.read_message(core::Bytes(47)));  // shorter than a key and a tag
  // The key and tag add 48 bytes, so this payload would give a message of NOISE_MAX_MESSAGE + 1,
  // one byte over the limit.
  EXPECT_FALSE(initiator.write_message(core::Bytes(NOISE_MAX_MESSAGE - 47)));
}

TEST(NoiseTest, LowOrderEphemeralFromThePeerFailsTheHandshake) {
  NoiseKey psk{};
  NnPsk0Handshake initiator(NoiseRole::initiator, psk), responder(NoiseRole::responder, psk);
  ASSERT_TRUE(responder.read_message(*initiator.write_message({})));
  auto m2 = *responder.write_message({});
  std::fill_n(m2.begin(), 32, 0);  // an all-zero key makes an all-zero secret
  auto read = initiator.read_message(m2);
  ASSERT_FALSE(read);
}

// Two fixed ephemeral keys, so that a handshake can be replayed byte for byte.
core::X25519Key fixed_key(std::uint8_t seed) {
  core::X25519Key key{};
  key.fill(seed);
  return key;
}

// The transport states of two finished handshakes carry a message each way.
void expect_transports_agree(NnPsk0Handshake& initiator, NnPsk0Handshake& responder) {
  ASSERT_TRUE(initiator.is_finished() && responder.is_finished());
  EXPECT_EQ(initiator.handshake_hash(), responder.handshake_hash());
  NoiseTransport i = initiator.split(), r = responder.split();
  // Pointers, not copies, so that the states inside i and r are the ones used. The first pair
  // carries initiator to responder, the second the way back.
  for (auto [send, receive] : {std::pair{&i.send, &r.receive}, std::pair{&r.send, &i.receive}}) {
    core::Bytes sealed(send->sealed_size(2)), opened(2);
    ASSERT_TRUE(send->encrypt_with_ad({}, core::as_bytes("ok"), sealed));
    ASSERT_TRUE(receive->decrypt_with_ad({}, sealed, opened));
    EXPECT_EQ(core::to_string(opened), "ok");
  }
}

// A refused message changes nothing: the hash is as before, every secret is still there, and the
// genuine message read next completes a handshake whose transports work. So does a write refused
// for its length: the next write is the very message a fresh handshake writes.
TEST(NoiseTest, AFailedReadOrWriteLeavesTheHandshakeAsItWas) {
  NoiseKey psk{}, other{};
  psk[0] = 9;
  other[0] = 10;
  // What a genuine exchange sends, and the same from a peer with another pre-shared key.
  auto exchange = [&](const NoiseKey& initiator_psk, const NoiseKey& responder_psk) {
    // The same ephemeral keys as in the case loop below; this is what makes m1 and m2 here equal
    // to the messages written there.
    NnPsk0Handshake initiator(NoiseRole::initiator, initiator_psk, {}, fixed_key(1));
    NnPsk0Handshake responder(NoiseRole::responder, responder_psk, {}, fixed_key(2));
    core::Bytes m1 = initiator.write_message(core::as_bytes("quorvant-service-2")).value();
    EXPECT_TRUE(responder.read_message(m1));
    return std::pair{m1, responder.write_message({}).value()};
  };
  const auto [m1, m2] = exchange(psk, psk);
  // Takes the message by value, so the genuine m1 and m2 stay intact for the other cases. Flipping
  // the lowest bit is the smallest possible change.
  auto changed = [](core::Bytes m, size_t at) {
    m[at] ^= 0x01;
    return m;
  };
  auto cut = [](core::Bytes m, size_t size) {
    m.resize(size);
    return m;
  };
  core::Bytes low_order = m2;
  std::fill_n(low_order.begin(), NOISE_DH_LEN, 0);
  struct Case {
    std::string name;
    int message;  // 1: the responder reads it; 2: the initiator reads it
    core::Bytes bytes;
  };
  // Message 1 is 66 bytes: key at 0 to 31, encrypted payload at 32 to 49, tag at 50 to 65. Offset
  // NOISE_DH_LEN thus hits the first payload byte and size - 1 the last tag byte. Message 2 has no
  // payload, only key and tag. In the cases with another pre-shared key the ephemeral keys are
  // unchanged, so only the encrypted part differs from the genuine message.
  const Case cases[] = {
      {"message 1, tampered tag", 1, changed(m1, m1.size() - 1)},
      {"message 1, tampered payload", 1, changed(m1, NOISE_DH_LEN)},
      {"message 1, tampered key", 1, changed(m1, 0)},
      {"message 1, truncated", 1, cut(m1, m1.size() - 1)},
      {"message 1, shorter than a key and a tag", 1, cut(m1, NOISE_DH_LEN + NOISE_TAG_LEN - 1)},
      {"message 1, longer than a message may be", 1, core::Bytes(NOISE_MAX_MESSAGE + 1)},
      {"message 1, another pre-shared key", 1, exchange(other, other).first},
      {"message 2, tampered tag", 2, changed(m2, m2.size() - 1)},
      {"message 2, tampered key", 2, changed(m2, 5)},
      {"message 2, truncated", 2, cut(m2, m2.size() - 1)},
      {"message 2, empty", 2, {}},
      {"message 2, longer than a message may be", 2, core::Bytes(NOISE_MAX_MESSAGE + 1)},
      {"message 2, low-order key", 2, low_order},
      {"message 2, another pre-shared key", 2, exchange(other, other).second},
  };
  // Each case starts from fresh handshakes, offers the bad message at the point where its genuine
  // twin is due, and then finishes the exchange with the genuine ones.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NnPsk0Handshake initiator(NoiseRole::initiator, psk, {}, fixed_key(1));
    NnPsk0Handshake responder(NoiseRole::responder, psk, {}, fixed_key(2));
    ASSERT_EQ(initiator.write_message(core::as_bytes("quorvant-service-2")), m1);
    if (c.message == 1) {
      // A copy taken before the read, so that it cannot follow a change in the responder.
      const core::Blake2sDigest before = responder.handshake_hash();
      EXPECT_FALSE(responder.read_message(c.bytes));
      EXPECT_EQ(responder.handshake_hash(), before);
      EXPECT_FALSE(responder.is_finished());
    }
    auto payload = responder.read_message(m1);
    ASSERT_TRUE(payload);
    EXPECT_EQ(core::to_string(*payload), "quorvant-service-2");
    EXPECT_FALSE(responder.write_message(core::Bytes(NOISE_MAX_MESSAGE)));  // too long: refused, nothing kept
    // Equality with m2 shows that the refused write left no trace: a changed hash, key or nonce
    // would alter the tag.
    ASSERT_EQ(responder.write_message({}), m2);
    if (c.message == 2) {
      const core::Blake2sDigest before = initiator.handshake_hash();
      EXPECT_FALSE(initiator.read_message(c.bytes));
      EXPECT_EQ(initiator.handshake_hash(), before);
      EXPECT_FALSE(initiator.is_finished());
    }
    ASSERT_TRUE(initiator.read_message(m2));
    expect_transports_agree(initiator, responder);
  }
}

TEST(CipherStateTest, NonceCountsUpLittleEndianAndTheLastValueIsReserved) {
  CipherState send, receive;
  NoiseKey key{};
  key[0] = 7;
  send.initialize_key(key);
  receive.initialize_key(key);
  // Starts one below the maximum, at 2^64 - 2, the last usable nonce. The first message uses it
  // and moves both states to 2^64 - 1, which is reserved, so the next call on either side must
  // fail instead of wrapping round to 0 and repeating a nonce.
  send.set_nonce(std::numeric_limits<std::uint64_t>::max() - 1);
  receive.set_nonce(std::numeric_limits<std::uint64_t>::max() - 1);
  core::Bytes sealed(send.sealed_size(3)), opened(3);
  ASSERT_TRUE(send.encrypt_with_ad({}, core::as_bytes("abc"), sealed));
  ASSERT_TRUE(receive.decrypt_with_ad({}, sealed, opened));
  auto exhausted = send.encrypt_with_ad({}, core::as_bytes("abc"), sealed);
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(exhausted.error(), "nonce exhausted");
  EXPECT_FALSE(receive.decrypt_with_ad({}, sealed, opened));
}

TEST(CipherStateTest, FailedDecryptionLeavesTheNonceForTheRealMessage) {
  CipherState send, receive;
  NoiseKey key{};
  send.initialize_key(key);
  receive.initialize_key(key);
  core::Bytes sealed(send.sealed_size(1)), opened(1);
  ASSERT_TRUE(send.encrypt_with_ad({}, core::as_bytes("x"), sealed));
  core::Bytes forged = sealed;
  forged[0] ^= 1;
  EXPECT_FALSE(receive.decrypt_with_ad({}, forged, opened));
  // Had the forged message moved the nonce to 1, the genuine one, sealed under nonce 0, could no
  // longer be opened, and one bad frame would break the direction for good.
  EXPECT_EQ(receive.nonce(), 0u);
  EXPECT_TRUE(receive.decrypt_with_ad({}, sealed, opened));
}

}  // namespace
}  // namespace quorvant::remote
