/*
 * Checks X25519 key derivation and agreement against a published example, then the refusal of peer
 * keys that would give a worthless secret.
 */
#include "core/x25519.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "core/bytes.h"

namespace quorvant::core {
namespace {

// The text must be valid hex for no more bytes than a key holds; a shorter one would leave zeros
// at the end.
X25519Key key(std::string_view hex) {
  auto bytes = bytes_from_hex(hex);
  X25519Key out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

// The Diffie-Hellman example of RFC 7748, section 6.1.
TEST(X25519Test, BothSidesReachTheSameSecret) {
  X25519Key alice = key("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  X25519Key bob = key("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  EXPECT_EQ(to_hex(x25519_public_key(alice)), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(to_hex(x25519_public_key(bob)), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  auto shared = x25519_shared_secret(alice, x25519_public_key(bob));
  ASSERT_TRUE(shared);
  EXPECT_EQ(to_hex(*shared), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  EXPECT_EQ(x25519_shared_secret(bob, x25519_public_key(alice)), shared);
}

TEST(X25519Test, LowOrderPeerKeyGivesNoSecret) {
  X25519Key alice = key("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  EXPECT_FALSE(x25519_shared_secret(alice, X25519Key{}));
  X25519Key one{};
  // Keys are little-endian, so a first byte of 1 is the number one. Zero and one are points of low
  // order, for which the secret comes out as zero whatever the private key.
  one[0] = 1;
  EXPECT_FALSE(x25519_shared_secret(alice, one));
}

}  // namespace
}  // namespace quorvant::core
