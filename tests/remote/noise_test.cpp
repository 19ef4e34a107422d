#include "remote/noise.h"

#include <algorithm>
#include <limits>

#include <gtest/gtest.h>

#include "core/json.h"
#include "platform/fs.h"

namespace quorvant::remote {
namespace {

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
  ASSERT_EQ(vectors.size(), 3u);
  for (const Json& v : vectors) {
    SCOPED_TRACE(v["handshake_hash"].get<std::string>());
    ASSERT_EQ(v["protocol_name"], std::string(NOISE_PROTOCOL_NAME));
    NnPsk0Handshake initiator(NoiseRole::initiator, array_of<NoiseKey>(v["init_psks"][0]), bytes_of(v["init_prologue"]),
                              array_of<core::X25519Key>(v["init_ephemeral"]));
    NnPsk0Handshake responder(NoiseRole::responder, array_of<NoiseKey>(v["resp_psks"][0]), bytes_of(v["resp_prologue"]),
                              array_of<core::X25519Key>(v["resp_ephemeral"]));
    const Json& messages = v["messages"];
    ASSERT_GE(messages.size(), 2u);

    auto m1 = initiator.write_message(bytes_of(messages[0]["payload"]));
    ASSERT_TRUE(m1);
    EXPECT_EQ(core::to_hex(*m1), messages[0]["ciphertext"]);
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
  EXPECT_EQ(m1->size(), 66u);
  ASSERT_TRUE(responder.read_message(*m1));
  auto m2 = responder.write_message({});
  EXPECT_EQ(m2->size(), 48u);
  ASSERT_TRUE(initiator.read_message(*m2));
}

TEST(NoiseTest, AnotherPreSharedKeyFailsTheFirstMessage) {
  NoiseKey psk{}, other{};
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
  EXPECT_FALSE(responder.write_message({}));
  EXPECT_FALSE(initiator.read_message(core::Bytes(48)));
  EXPECT_FALSE(responder.read_message(core::Bytes(47)));  // shorter than a key and a tag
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

TEST(CipherStateTest, NonceCountsUpLittleEndianAndTheLastValueIsReserved) {
  CipherState send, receive;
  NoiseKey key{};
  key[0] = 7;
  send.initialize_key(key);
  receive.initialize_key(key);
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
  EXPECT_EQ(receive.nonce(), 0u);
  EXPECT_TRUE(receive.decrypt_with_ad({}, sealed, opened));
}

}  // namespace
}  // namespace quorvant::remote
