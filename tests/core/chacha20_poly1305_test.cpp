/*
 * Checks sealing and opening against one published vector, held as hex in a fixture that each test
 * gets afresh. Sealing must give exactly that ciphertext and tag; opening must give the plaintext
 * back and fail once the ciphertext, the associated data or the nonce differs by a bit. The caller
 * sizes the buffers: sealed output is the plaintext length plus the tag, opened output is that
 * much shorter.
 */
#include "core/chacha20_poly1305.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

namespace quorvant::core {
namespace {

// The hex must be valid and decode to no more bytes than Array holds; a shorter value would leave
// zeros at the end.
template <class Array>
Array array_of(std::string_view hex) {
  auto bytes = bytes_from_hex(hex);
  Array out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

struct Rfc8439 : ::testing::Test {
  AeadKey key = array_of<AeadKey>("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  AeadNonce nonce = array_of<AeadNonce>("070000004041424344454647");
  Bytes aad = *bytes_from_hex("50515253c0c1c2c3c4c5c6c7");
  std::string plaintext =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would "
      "be it.";
  std::string sealed_hex =
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e060b29"
      "05d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d26586cec6"
      "4b61161ae10b594f09e26a7e902ecbd0600691";
};

// The AEAD example of RFC 8439, section 2.8.2.
TEST_F(Rfc8439, SealProducesTheKnownCiphertextAndTag) {
  Bytes out(plaintext.size() + AEAD_TAG_LEN);
  chacha20_poly1305_seal(key, nonce, aad, as_bytes(plaintext), out);
  EXPECT_EQ(to_hex(out), sealed_hex);
}

TEST_F(Rfc8439, OpenRecoversThePlaintextAndRefusesAnyChange) {
  Bytes sealed = *bytes_from_hex(sealed_hex);
  Bytes out(sealed.size() - AEAD_TAG_LEN);
  ASSERT_TRUE(chacha20_poly1305_open(key, nonce, aad, sealed, out));
  EXPECT_EQ(to_string(out), plaintext);

  Bytes flipped = sealed;
  flipped[5] ^= 1;
  EXPECT_FALSE(chacha20_poly1305_open(key, nonce, aad, flipped, out));
  Bytes other_aad = aad;
  other_aad[0] ^= 1;
  EXPECT_FALSE(chacha20_poly1305_open(key, nonce, other_aad, sealed, out));
  AeadNonce other_nonce = nonce;
  other_nonce[11] ^= 1;
  EXPECT_FALSE(chacha20_poly1305_open(key, other_nonce, aad, sealed, out));
  // One byte short of a tag, so there is no room even for an empty message.
  Bytes none;
  EXPECT_FALSE(chacha20_poly1305_open(key, nonce, aad, Bytes(AEAD_TAG_LEN - 1), none));
}

// A header split off in place: every cut of the plaintext into parts (empty ones too) gives the
// same bytes, and a changed byte is refused whatever the cut.
TEST_F(Rfc8439, OpenIntoPartsGivesThePlaintextAcrossEveryCut) {
  Bytes sealed = *bytes_from_hex(sealed_hex);
  // One context serves each cut, and each round ends in a refusal, so a failed open must leave
  // nothing behind that spoils the next.
  AeadContext context;
  // Each pair gives the ends of the first and second parts. ChaCha20 works in 64-byte blocks, so
  // {63, 65} makes a two-byte part that straddles a block boundary.
  const size_t cuts[][2] = {{0, 0}, {1, 1}, {1, 64}, {63, 65}, {64, 64}, {0, 114}, {113, 114}, {114, 114}};
  for (const auto& cut : cuts) {
    SCOPED_TRACE(std::to_string(cut[0]) + "," + std::to_string(cut[1]));
    Bytes out(plaintext.size());
    const std::span<std::uint8_t> parts[] = {std::span(out).first(cut[0]),
                                             std::span(out).subspan(cut[0], cut[1] - cut[0]),
                                             std::span(out).subspan(cut[1])};
    ASSERT_TRUE(chacha20_poly1305_open_parts(context, key, nonce, aad, sealed, parts));
    EXPECT_EQ(to_string(out), plaintext);
    Bytes flipped = sealed;
    // Changes the first byte after the first cut; with a cut at 114 there is none, so byte 0 is
    // used.
    flipped[cut[0] < 114 ? cut[0] : 0] ^= 0x80;
    EXPECT_FALSE(chacha20_poly1305_open_parts(context, key, nonce, aad, flipped, parts));
  }
}

TEST_F(Rfc8439, EmptyPlaintextIsJustATag) {
  Bytes sealed(AEAD_TAG_LEN);
  chacha20_poly1305_seal(key, nonce, {}, {}, sealed);
  Bytes out;
  EXPECT_TRUE(chacha20_poly1305_open(key, nonce, {}, sealed, out));
}

}  // namespace
}  // namespace quorvant::core
